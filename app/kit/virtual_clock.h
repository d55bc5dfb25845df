// A clock for tests: time stands still until the test advances it; timers then
// fire in deadline order (ties in scheduling order), each with now() set to its
// deadline, and coroutines waiting on delays resume inside advance().
#pragma once

#include "app/kit/clock.h"

namespace kit {

class VirtualClock final : public Clock {
 public:
  // Starts at a fixed, non-zero monotonic time and at 2026-01-01 00:00:00 UTC.
  VirtualClock();

  MonoTime now() const override { return now_; }
  // now() plus every suspend() so far.
  MonoTime bootNow() const override { return now_ + suspended_; }
  QDateTime wallNow() const override;
  void setWallTime(const QDateTime& utc);

  // Moves time forward by `step`, firing every timer that falls due on the way,
  // including timers that those callbacks schedule inside the window.
  void advance(Duration step);
  void advanceTo(MonoTime target);
  // Fires the earliest timer when it is due at or before `limit`, after moving
  // now() to its deadline. False when no timer is due by then.
  bool fireNextDue(MonoTime limit);
  // The machine slept for `duration`: boot time and wall time move on, now()
  // stands still and no timer fires (they fire late, on the next advance).
  void suspend(Duration duration);
  // Time of the earliest scheduled timer, if any.
  std::optional<MonoTime> nextDeadline() const { return Clock::nextDeadline(); }

 private:
  MonoTime now_;
  QDateTime wallOrigin_;
  MonoTime monoOrigin_;  // bootNow() when wallOrigin_ was set
  Duration suspended_{0};
};

}  // namespace kit
