/*
 * Wraps one function-local static mutex, so all callers share the same queue; each awaited
 * acquire() needs one matching release().
 */
#include "app/shared/net/logout/logout_locker.h"

namespace app {
namespace {

kit::AsyncMutex& lock() {
  static kit::AsyncMutex mutex;
  return mutex;
}

}  // namespace

kit::Task<void> LogoutLocker::acquire() { return lock().acquire(); }

void LogoutLocker::release() { lock().release(); }

bool LogoutLocker::isBusy() { return lock().isLocked(); }

int LogoutLocker::waiting() { return static_cast<int>(lock().waiting()); }

}  // namespace app
