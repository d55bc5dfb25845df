// The test clock (see virtual_clock.h).
#include "app/kit/virtual_clock.h"

#include <QTimeZone>

namespace kit {

VirtualClock::VirtualClock()
    : now_(MonoTime(Duration(1'000'000'000))),
      wallOrigin_(QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc())),
      monoOrigin_(now_) {}

// Follows boot time, so suspend() moves it as well as advance(): 2 s advanced and 3 s suspended
// add 5000 ms to the origin.
QDateTime VirtualClock::wallNow() const { return wallOrigin_.addMSecs((bootNow() - monoOrigin_).count()); }

void VirtualClock::setWallTime(const QDateTime& utc) {
  wallOrigin_ = utc.toUTC();
  monoOrigin_ = bootNow();
}

void VirtualClock::suspend(Duration duration) { suspended_ += std::max(duration, Duration(0)); }

void VirtualClock::advance(Duration step) { advanceTo(now_ + std::max(step, Duration(0))); }

void VirtualClock::advanceTo(MonoTime target) {
  while (fireNextDue(target)) {
  }
  // A callback may itself have advanced the clock beyond the target; time must not run back.
  if (target > now_) {
    now_ = target;
  }
}

bool VirtualClock::fireNextDue(MonoTime limit) {
  auto next = Clock::nextDeadline();
  if (!next || *next > limit) {
    return false;
  }
  // An overdue timer fires at the current time.
  if (*next > now_) {
    now_ = *next;
  }
  return fireNext();
}

}  // namespace kit
