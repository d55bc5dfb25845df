// Animations stepped by the virtual clock: frames follow the easing curve, the end
// lands exactly on the duration, a new target starts from what is shown.
#include <gtest/gtest.h>

#include <QEasingCurve>

#include <vector>

#include "app/kit/clock_animation.h"
#include "app/kit/virtual_clock.h"

using namespace std::chrono_literals;

namespace {

double valueOf(const kit::ClockAnimation& a) { return a.currentValue().toDouble(); }

TEST(ClockAnimation, StepsWithVirtualTimeAlongItsCurveAndEndsExactlyOnItsDuration) {
  kit::VirtualClock clock;
  kit::ClockAnimation animation(clock, 180ms, QEasingCurve::OutCubic);
  std::vector<double> seen;
  int finished = 0;
  QObject::connect(&animation, &QVariantAnimation::valueChanged, [&](const QVariant& v) { seen.push_back(v.toDouble()); });
  QObject::connect(&animation, &QAbstractAnimation::finished, [&] { ++finished; });

  animation.run(0.0, 100.0);
  EXPECT_TRUE(animation.isRunning());
  EXPECT_DOUBLE_EQ(valueOf(animation), 0.0);

  clock.advance(90ms);
  // Ease-out: past the middle at half time, but not there yet.
  EXPECT_NEAR(valueOf(animation), 100.0 * QEasingCurve(QEasingCurve::OutCubic).valueForProgress(80.0 / 180), 1e-9);
  EXPECT_GT(valueOf(animation), 50.0);

  clock.advance(89ms);
  EXPECT_TRUE(animation.isRunning());
  EXPECT_LT(valueOf(animation), 100.0);
  EXPECT_EQ(finished, 0);

  clock.advance(1ms);
  EXPECT_FALSE(animation.isRunning());
  EXPECT_DOUBLE_EQ(valueOf(animation), 100.0);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(animation.length(), 180ms);
  EXPECT_FALSE(clock.nextDeadline().has_value()) << "no frame is left scheduled";
  // Values only ever grew, one frame about every 16 ms.
  EXPECT_GE(seen.size(), 180u / 16u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
}

TEST(ClockAnimation, NewTargetStartsFromTheShownValueAndJumpEndsAtOnce) {
  kit::VirtualClock clock;
  kit::ClockAnimation animation(clock, 160ms, QEasingCurve::Linear);
  animation.jumpTo(10.0);
  EXPECT_FALSE(animation.isRunning());
  EXPECT_DOUBLE_EQ(valueOf(animation), 10.0);

  animation.animateTo(10.0);
  EXPECT_FALSE(animation.isRunning()) << "already resting on its target";

  animation.animateTo(30.0);
  clock.advance(80ms);
  EXPECT_DOUBLE_EQ(valueOf(animation), 20.0);
  animation.animateTo(30.0);  // same target: runs on, not from the start
  clock.advance(80ms);
  EXPECT_DOUBLE_EQ(valueOf(animation), 30.0);
  EXPECT_FALSE(animation.isRunning());

  animation.animateTo(0.0);
  clock.advance(32ms);
  EXPECT_DOUBLE_EQ(valueOf(animation), 24.0);
  animation.animateTo(10.0);  // turns back from 24 with a whole duration
  EXPECT_DOUBLE_EQ(valueOf(animation), 24.0);
  clock.advance(80ms);
  EXPECT_DOUBLE_EQ(valueOf(animation), 17.0);
  animation.jumpTo(5.0);
  EXPECT_FALSE(animation.isRunning());
  EXPECT_DOUBLE_EQ(valueOf(animation), 5.0);
  clock.advance(1s);
  EXPECT_DOUBLE_EQ(valueOf(animation), 5.0);
}

}  // namespace
