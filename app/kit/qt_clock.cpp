// The production clock (see qt_clock.h).
#include "app/kit/qt_clock.h"

#include <QTimer>

#include <ctime>

namespace kit {

QtClock::QtClock() : timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  // Coarse timers may be 5 % late, which is 15 s on the longest timers.
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { fireDue(); });
}

QtClock::~QtClock() = default;

MonoTime QtClock::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

MonoTime QtClock::bootNow() const {
#ifdef CLOCK_BOOTTIME
  // The steady clock stops while the machine sleeps; the boot clock does not.
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) == 0) {
    return MonoTime(std::chrono::duration_cast<Duration>(std::chrono::seconds(ts.tv_sec) +
                                                         std::chrono::nanoseconds(ts.tv_nsec)));
  }
#endif
  return now();
}

QDateTime QtClock::wallNow() const { return QDateTime::currentDateTimeUtc(); }

void QtClock::scheduleChanged() {
  if (!firing_) {
    arm();
  }
}

void QtClock::fireDue() {
  firing_ = true;
  for (auto next = nextDeadline(); next && *next <= now(); next = nextDeadline()) {
    fireNext();
  }
  firing_ = false;
  arm();
}

void QtClock::arm() {
  auto next = nextDeadline();
  if (!next) {
    timer_->stop();
    return;
  }
  const auto wait = std::max(*next - now(), Duration(0));
  timer_->start(static_cast<int>(std::min<Duration::rep>(wait.count(), 24 * 3600 * 1000)));
}

}  // namespace kit
