// Bounding a wait: withTimeout gives up after a time on the process clock,
// withCancel when a token cancels. Giving up only stops the wait; the awaited
// task runs on and its late result is dropped. A failure of the task that comes
// first is rethrown.
#pragma once

#include <optional>

#include "app/kit/cancel.h"
#include "app/kit/clock.h"
#include "app/kit/future.h"

namespace kit {

namespace detail {

template <typename T>
Task<std::optional<Stored<T>>> firstOf(Task<T> task, std::optional<Duration> limit, CancelToken token,
                                       Clock* clock) {
  if (token.isCancelled()) {
    co_return std::nullopt;
  }
  auto state = std::make_shared<SharedState<T>>();
  auto driver = settleFrom(std::move(task), state);
  auto giveUp = [weak = std::weak_ptr<SharedState<T>>(state)] {
    if (auto s = weak.lock()) {
      s->settle(std::nullopt, nullptr);
    }
  };
  Timer timer;
  if (limit && !state->done) {
    timer = clock->after(*limit, giveUp);
  }
  CancelRegistration registration;
  if (!state->done) {
    registration = token.onCancel(giveUp);
  }
  Settled<T> settled{state};
  co_await settled;
  co_return std::move(state->value);
}

}  // namespace detail

// The task's value, or nothing when `limit` passed (or `token` cancelled) first.
template <typename T>
Task<std::optional<T>> withTimeout(Task<T> task, Duration limit, CancelToken token = {},
                                   Clock& clock = processClock()) {
  return detail::firstOf<T>(std::move(task), limit, std::move(token), &clock);
}
// True when the task finished in time.
Task<bool> withTimeout(Task<void> task, Duration limit, CancelToken token = {}, Clock& clock = processClock());

// The task's value, or nothing when `token` cancelled first.
template <typename T>
Task<std::optional<T>> withCancel(Task<T> task, CancelToken token) {
  return detail::firstOf<T>(std::move(task), std::nullopt, std::move(token), nullptr);
}
Task<bool> withCancel(Task<void> task, CancelToken token);

}  // namespace kit
