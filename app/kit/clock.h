// The one source of time for the application: monotonic and wall time, one-shot
// and periodic timers, and delays that coroutines await. Production code uses
// QtClock; tests install a VirtualClock so long timers run at once and in order.
#pragma once

#include <QDateTime>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "app/kit/cancel.h"

namespace kit {

using Duration = std::chrono::milliseconds;
// Monotonic instants; the origin is arbitrary, only differences mean something.
using MonoTime = std::chrono::time_point<std::chrono::steady_clock, Duration>;

class Clock;

namespace detail {
struct TimerEntry {
  Clock* clock = nullptr;  // null once the timer is cancelled, done or its clock is gone
  std::pair<MonoTime, std::uint64_t> key;
  Duration interval{0};  // above zero for periodic timers
  std::function<void()> callback;
};
}  // namespace detail

// Handle of one scheduled timer. Destroying the handle cancels the timer (so a
// callback never outlives its owner); detach() lets a one-shot run on its own.
class [[nodiscard]] Timer {
 public:
  Timer() = default;
  Timer(Timer&& other) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  void cancel();
  // True while the timer is scheduled (a fired one-shot is no longer active).
  bool isActive() const;
  void detach() { entry_.reset(); }

 private:
  friend class Clock;
  explicit Timer(std::shared_ptr<detail::TimerEntry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<detail::TimerEntry> entry_;
};

// Awaiter of Clock::delay. Keep it as a named value and co_await that:
//   auto wait = clock.delay(2s); co_await wait;
// Resumes with true when the delay elapsed, false when the token cancelled it first.
class [[nodiscard]] Delay {
 public:
  Delay(Clock& clock, Duration duration, CancelToken token)
      : clock_(&clock), duration_(duration), token_(std::move(token)) {}

  bool await_ready() const noexcept { return token_.isCancelled(); }
  void await_suspend(std::coroutine_handle<> handle);
  bool await_resume() noexcept { return elapsed_; }

 private:
  Clock* clock_;
  Duration duration_;
  CancelToken token_;
  Timer timer_;
  CancelRegistration registration_;
  bool elapsed_ = false;
};

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock();

  virtual MonoTime now() const = 0;
  // Like now(), but it also counts the time the machine was suspended, so an
  // instant taken before a sleep looks as old as it is. Timers never use it.
  virtual MonoTime bootNow() const { return now(); }
  // Current UTC date and time.
  virtual QDateTime wallNow() const = 0;
  qint64 wallNowMs() const { return wallNow().toMSecsSinceEpoch(); }

  // Runs `callback` once, `delay` from now (zero or less: at the next firing).
  Timer after(Duration delay, std::function<void()> callback);
  // Runs `callback` every `interval` (at least 1 ms) until the handle cancels it.
  Timer every(Duration interval, std::function<void()> callback);
  // An awaitable pause; see Delay.
  Delay delay(Duration duration, CancelToken token = {}) { return Delay(*this, duration, token); }

 protected:
  std::optional<MonoTime> nextDeadline() const;
  // Fires the earliest timer (periodic ones are rescheduled first). False when none.
  bool fireNext();
  // Called whenever the earliest deadline may have changed.
  virtual void scheduleChanged() {}

 private:
  friend class Timer;
  Timer schedule(MonoTime deadline, Duration interval, std::function<void()> callback);
  void insert(const std::shared_ptr<detail::TimerEntry>& entry, MonoTime deadline);
  void remove(detail::TimerEntry& entry);

  std::map<std::pair<MonoTime, std::uint64_t>, std::shared_ptr<detail::TimerEntry>> queue_;
  std::uint64_t sequence_ = 0;
};

// The clock that application code uses: the one installed with setProcessClock,
// else a QtClock made on first use.
Clock& processClock();
// Installs `clock` (not owned) for the whole process; nullptr restores the Qt clock.
void setProcessClock(Clock* clock);

}  // namespace kit
