// FIFO asynchronous lock (see async_mutex.h).
#include "app/kit/async_mutex.h"

namespace kit {

namespace {
Task<void> ready() { co_return; }
}  // namespace

Task<void> AsyncMutex::acquire() {
  if (!busy_) {
    busy_ = true;
    return ready();
  }
  waiters_.emplace_back();
  return detail::awaitFuture(waiters_.back().future());
}

void AsyncMutex::release() {
  // busy_ stays true during a handover, so a caller arriving before the waiter resumes still
  // queues.
  if (waiters_.empty()) {
    busy_ = false;
    return;
  }
  // Taken off the queue before completing, so code run by complete() sees the queue without it.
  Completer<void> next = std::move(waiters_.front());
  waiters_.pop_front();
  next.complete();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  auto turn = acquire();
  co_await turn;
  co_return Guard(this);
}

}  // namespace kit
