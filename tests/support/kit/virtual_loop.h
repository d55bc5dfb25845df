// Drives the Qt event loop on virtual time for tests of code built on the state
// kit: installs a VirtualClock as the process clock, processes posted events
// until idle, advances time timer by timer, and runs a coroutine to its end.
#pragma once

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

#include "app/kit/virtual_clock.h"

namespace testsupport {

class VirtualLoop {
 public:
  // Installs the virtual clock for the process; the destructor restores the
  // previous state (the Qt clock) after draining the loop.
  VirtualLoop();
  ~VirtualLoop();
  VirtualLoop(const VirtualLoop&) = delete;
  VirtualLoop& operator=(const VirtualLoop&) = delete;

  kit::VirtualClock& clock() { return clock_; }
  kit::MonoTime now() const { return clock_.now(); }

  // Processes posted events, zero timers and deferred deletes until none is left.
  void drain();
  // Moves virtual time forward by `step`, firing due timers in order and draining
  // the loop before and after each one.
  void advance(kit::Duration step);

  // Runs `task` to its end, advancing virtual time from timer to timer, but not
  // beyond `limit`. Returns its value, or nothing (and a test failure) when it is
  // still waiting. A failure thrown by the task is rethrown.
  template <typename T>
  std::optional<T> run(QCoro::Task<T> task, kit::Duration limit = std::chrono::hours(24));
  bool run(QCoro::Task<void> task, kit::Duration limit = std::chrono::hours(24));

 private:
  // Advances to the next timer when it is due by `deadline`; false when none is.
  bool step(kit::MonoTime deadline);

  // Shared with the capturing coroutine, which may outlive run() when it gave up.
  template <typename T>
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
  };
  template <typename T>
  static QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome);
  static QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::shared_ptr<Outcome<bool>> outcome);

  kit::VirtualClock clock_;
};

template <typename T>
QCoro::Task<void> VirtualLoop::capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
  try {
    T value = co_await task;
    outcome->value.emplace(std::move(value));
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

template <typename T>
std::optional<T> VirtualLoop::run(QCoro::Task<T> task, kit::Duration limit) {
  auto outcome = std::make_shared<Outcome<T>>();
  const kit::MonoTime deadline = now() + limit;
  auto runner = capture<T>(std::move(task), outcome);
  drain();
  while (!outcome->done && step(deadline)) {
  }
  if (!outcome->done) {
    ADD_FAILURE() << "coroutine still waiting after the time limit of the virtual loop";
    return std::nullopt;
  }
  if (outcome->error) {
    std::rethrow_exception(outcome->error);
  }
  return std::move(outcome->value);
}

}  // namespace testsupport
