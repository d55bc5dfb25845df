#include "app/kit/clock_animation.h"

#include <QPointF>
#include <QSignalBlocker>

#include <algorithm>

namespace kit {

QEasingCurve easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

ClockAnimation::ClockAnimation(Clock& clock, Duration duration, QEasingCurve curve, QObject* parent)
    : QVariantAnimation(parent), clock_(clock) {
  setDuration(static_cast<int>(duration.count()));
  setEasingCurve(curve);
}

ClockAnimation::~ClockAnimation() { timer_.cancel(); }

void ClockAnimation::animateTo(const QVariant& target) {
  if (endValue() == target && (running_ || currentValue() == target)) return;
  const QVariant shown = currentValue();
  if (!shown.isValid()) {
    jumpTo(target);
    return;
  }
  run(shown, target);
}

void ClockAnimation::run(const QVariant& from, const QVariant& to) {
  timer_.cancel();
  running_ = true;
  startedAt_ = clock_.now();
  timer_ = clock_.after(std::min(kFrame, length()), [this] { frame(); });
  // Qt's own timer never drives it: the animation stays stopped and is scrubbed.
  reset(from, to, 0);
}

void ClockAnimation::jumpTo(const QVariant& value) {
  timer_.cancel();
  running_ = false;
  reset(value, value, duration());
}

void ClockAnimation::reset(const QVariant& from, const QVariant& to, int at) {
  {
    // Listeners hear the new value once, after the animation is set up again, so
    // one that retargets from its handler finds it consistent.
    const QSignalBlocker quiet(this);
    setStartValue(from);
    setEndValue(to);
    setCurrentTime(at);
  }
  Q_EMIT valueChanged(currentValue());
}

void ClockAnimation::frame() {
  const Duration elapsed = std::chrono::duration_cast<Duration>(clock_.now() - startedAt_);
  if (elapsed >= length()) {
    running_ = false;
    setCurrentTime(duration());
    Q_EMIT finished();
    return;
  }
  setCurrentTime(static_cast<int>(elapsed.count()));
  timer_ = clock_.after(std::min(kFrame, length() - elapsed), [this] { frame(); });
}

}  // namespace kit
