// Futures on the Qt loop: Task is QCoro's eager coroutine task; Completer is a
// one-shot result that any number of coroutines await (each gets a copy, or the
// failure rethrown). Waiters resume inside complete()/fail(), in arrival order.
// Keep awaitables as named values:  auto f = completer.future(); T v = co_await f;
#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kit {

template <typename T = void>
using Task = QCoro::Task<T>;

namespace detail {

// What a result slot holds: T, or nothing for void.
template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct SharedState {
  std::optional<Stored<T>> value;
  std::exception_ptr error;
  bool done = false;
  std::vector<std::coroutine_handle<>> waiters;

  bool settle(std::optional<Stored<T>> result, std::exception_ptr failure) {
    if (done) {
      return false;
    }
    value = std::move(result);
    error = std::move(failure);
    done = true;
    auto ready = std::move(waiters);
    waiters.clear();
    for (auto handle : ready) {
      handle.resume();
    }
    return true;
  }
};

// Waits until `state` is settled, rethrowing its failure; the value stays in the state.
template <typename T>
struct Settled {
  std::shared_ptr<SharedState<T>> state;
  bool await_ready() const noexcept { return state->done; }
  void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
  void await_resume() const {
    if (state->error) {
      std::rethrow_exception(state->error);
    }
  }
};

}  // namespace detail

// The awaiting side of a Completer; copyable, every copy sees the same result.
template <typename T = void>
class SharedFuture {
 public:
  explicit SharedFuture(std::shared_ptr<detail::SharedState<T>> state) : state_(std::move(state)) {}

  bool isReady() const { return state_->done; }

  bool await_ready() const noexcept { return state_->done; }
  void await_suspend(std::coroutine_handle<> handle) { state_->waiters.push_back(handle); }
  T await_resume() const {
    if (state_->error) {
      std::rethrow_exception(state_->error);
    }
    if constexpr (!std::is_void_v<T>) {
      return *state_->value;
    }
  }

 private:
  std::shared_ptr<detail::SharedState<T>> state_;
};

// One-shot completion. Only the first complete()/fail() counts; a completer that is
// dropped unfinished leaves its waiters waiting, so owners complete it on teardown.
template <typename T = void>
class Completer {
 public:
  Completer() : state_(std::make_shared<detail::SharedState<T>>()) {}

  SharedFuture<T> future() const { return SharedFuture<T>(state_); }
  bool isCompleted() const { return state_->done; }

  template <typename U = T>
    requires(!std::is_void_v<U>)
  bool complete(U value) {
    return state_->settle(detail::Stored<T>(std::move(value)), nullptr);
  }
  template <typename U = T>
    requires std::is_void_v<U>
  bool complete() {
    return state_->settle(std::monostate{}, nullptr);
  }
  bool fail(std::exception_ptr error) { return state_->settle(std::nullopt, std::move(error)); }

  // For helpers that settle a completer from a finished task.
  const std::shared_ptr<detail::SharedState<T>>& state() const { return state_; }

 private:
  std::shared_ptr<detail::SharedState<T>> state_;
};

namespace detail {

// Awaits `task` and settles `state` with its value or failure, unless something
// settled it first (then the late result is dropped).
template <typename T>
Task<void> settleFrom(Task<T> task, std::shared_ptr<SharedState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      state->settle(std::monostate{}, nullptr);
    } else {
      T value = co_await task;
      state->settle(std::move(value), nullptr);
    }
  } catch (...) {
    state->settle(std::nullopt, std::current_exception());
  }
}

template <typename T>
Task<T> awaitFuture(SharedFuture<T> future) {
  if constexpr (std::is_void_v<T>) {
    co_await future;
  } else {
    T value = co_await future;
    co_return value;
  }
}

}  // namespace detail

}  // namespace kit
