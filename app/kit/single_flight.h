// Single flight: while a run is in progress, later callers join it and receive
// the same result (or the same failure) instead of starting a second one. Used
// for the one reconnect, one token refresh, one user-info refresh at a time.
#pragma once

#include <memory>
#include <utility>

#include "app/kit/future.h"

namespace kit {

template <typename T = void>
class SingleFlight {
 public:
  SingleFlight() : running_(std::make_shared<std::shared_ptr<detail::SharedState<T>>>()) {}

  // Joins the running call, or starts `body()` (a callable returning Task<T>).
  template <typename Body>
  Task<T> run(Body&& body) {
    auto state = *running_;
    if (!state) {
      state = std::make_shared<detail::SharedState<T>>();
      *running_ = state;
      auto driver = drive(std::forward<Body>(body)(), state, running_);
    }
    return detail::awaitFuture(SharedFuture<T>(state));
  }

  bool isRunning() const { return *running_ != nullptr; }
  // The next run() starts afresh; callers already joined still get the old result.
  void forget() { running_->reset(); }

 private:
  using Slot = std::shared_ptr<detail::SharedState<T>>;

  static Task<void> drive(Task<T> task, Slot state, std::weak_ptr<Slot> running) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await task;
        finish(state, running, std::monostate{}, nullptr);
      } else {
        T value = co_await task;
        finish(state, running, std::move(value), nullptr);
      }
    } catch (...) {
      finish(state, running, std::nullopt, std::current_exception());
    }
  }

  // Clears the slot before waking anyone, so a waiter may start the next run.
  static void finish(const Slot& state, const std::weak_ptr<Slot>& running,
                     std::optional<detail::Stored<T>> value, std::exception_ptr error) {
    if (auto slot = running.lock(); slot && *slot == state) {
      slot->reset();
    }
    state->settle(std::move(value), std::move(error));
  }

  std::shared_ptr<Slot> running_;
};

}  // namespace kit
