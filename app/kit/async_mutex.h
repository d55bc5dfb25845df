// First-in-first-out asynchronous lock: callers that find it busy wait in arrival
// order, and release() hands it straight to the first of them. Used to run
// logouts strictly one after another.
#pragma once

#include <deque>

#include "app/kit/future.h"

namespace kit {

class AsyncMutex {
 public:
  // Holds the lock until destroyed or unlocked.
  class [[nodiscard]] Guard {
   public:
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { unlock(); }
    void unlock() {
      if (mutex_ != nullptr) {
        std::exchange(mutex_, nullptr)->release();
      }
    }

   private:
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes when this caller holds the lock.
  Task<void> acquire();
  // Passes the lock to the longest waiter, or frees it.
  void release();
  // acquire() wrapped in a guard that releases.
  Task<Guard> lock();

  bool isLocked() const { return busy_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  bool busy_ = false;
  std::deque<Completer<void>> waiters_;
};

}  // namespace kit
