/*
 * Runs an action only while ready_ is set, then waits for a clock timer to set it again.
 */
#include "app/shared/common/utils/debouncer.h"

namespace apputil {

void Debouncer::call(const std::function<void()>& action) {
  if (!ready_) {
    return;
  }
  // Cleared first, so a call made from inside the action is dropped; the delay starts after the
  // action returns.
  ready_ = false;
  if (action) {
    action();
  }
  pending_.cancel();
  pending_ = clock_->after(delay_, [this] { ready_ = true; });
}

void Debouncer::cancel() {
  ready_ = true;
  pending_.cancel();
}

}  // namespace apputil
