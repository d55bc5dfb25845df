// A QVariantAnimation stepped by the kit's clock instead of Qt's animation timer,
// so a test on virtual time sees every frame it advances over and the end exactly
// at the duration. Frames come about every 16 ms; the last lands on the end.
#pragma once

#include <QEasingCurve>
#include <QVariantAnimation>

#include "app/kit/clock.h"

namespace kit {

// The usual ease-out of desktop interfaces: cubic Bézier (0, 0) (0.58, 1).
QEasingCurve easeOut();

class ClockAnimation final : public QVariantAnimation {
 public:
  static constexpr Duration kFrame{16};

  ClockAnimation(Clock& clock, Duration duration, QEasingCurve curve, QObject* parent = nullptr);
  ~ClockAnimation() override;

  // Runs from the value shown now to `target`; nothing when it already heads there
  // or rests there.
  void animateTo(const QVariant& target);
  // Runs from `from` to `to`, from the start.
  void run(const QVariant& from, const QVariant& to);
  // Shows `value` at once and ends a running animation.
  void jumpTo(const QVariant& value);

  bool isRunning() const { return running_; }
  // The value the animation shows or heads for.
  QVariant target() const { return endValue(); }
  Duration length() const { return Duration(duration()); }

 private:
  void frame();
  void reset(const QVariant& from, const QVariant& to, int at);

  Clock& clock_;
  Timer timer_;
  MonoTime startedAt_{};
  bool running_ = false;
};

}  // namespace kit
