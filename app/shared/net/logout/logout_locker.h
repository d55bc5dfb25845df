// The process-wide logout lock: logouts run one after another, in the order in
// which they arrived; release() hands the lock straight to the next waiter.
#pragma once

#include "app/kit/async_mutex.h"
#include "app/kit/future.h"

namespace app {

class LogoutLocker {
 public:
  static kit::Task<void> acquire();
  static void release();
  static bool isBusy();
  static int waiting();
};

}  // namespace app
