// Timers and delays on the virtual clock: order, periodic timers, cancellation,
// delays awaited by coroutines; and the Qt clock firing for real once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimeZone>

#include <string>
#include <vector>

#include "app/kit/qt_clock.h"
#include "tests/support/kit/virtual_loop.h"

using namespace std::chrono_literals;

namespace {

// Each callback records its name and the virtual time since the start, so one list shows both the
// firing order and the time the clock reads inside a callback.
TEST(VirtualClock, TimersFireInDeadlineOrderWithTimeSetToTheirDeadline) {
  kit::VirtualClock clock;
  const auto start = clock.now();
  std::vector<std::pair<std::string, kit::Duration>> fired;
  auto record = [&](std::string name) {
    // The name is captured by value because the parameter is gone once record returns, long before
    // the timer fires.
    return [&, name] { fired.emplace_back(name, clock.now() - start); };
  };
  auto late = clock.after(300s, record("late"));
  auto first = clock.after(100ms, record("first"));
  // Two timers with the same deadline are expected to fire in the order they were created.
  auto tieA = clock.after(2s, record("tieA"));
  auto tieB = clock.after(2s, record("tieB"));
  // A timer scheduled by a callback inside the window fires in the same advance.
  auto chained = clock.after(1s, [&] {
    fired.emplace_back("chain", clock.now() - start);
    // The handle returned here is a temporary whose destruction would cancel the timer, so it is
    // detached.
    clock.after(500ms, record("chained")).detach();
  });

  // This stops one second short of the 300 s timer; the next step reaches its deadline exactly,
  // which is enough to fire it.
  clock.advance(299s);
  EXPECT_TRUE(late.isActive());
  clock.advance(1s);

  // The chained timer is set at 1 s for 500 ms more, so it reads 1500 ms and comes before the 2 s
  // pair, although one advance covered them all.
  const std::vector<std::pair<std::string, kit::Duration>> expected = {
      {"first", 100ms}, {"chain", 1s}, {"chained", 1500ms}, {"tieA", 2s}, {"tieB", 2s}, {"late", 300s}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.now() - start, 300s);
  EXPECT_FALSE(late.isActive());
}

TEST(VirtualClock, PeriodicTimerRepeatsUntilCancelledAndHandleDestructionCancels) {
  kit::VirtualClock clock;
  int ticks = 0;
  auto periodic = clock.every(1s, [&] { ++ticks; });
  // Ticks fall at 1, 2 and 3 s; the fourth, due at 4 s, is not reached.
  clock.advance(3500ms);
  EXPECT_EQ(ticks, 3);
  periodic.cancel();
  clock.advance(10s);
  EXPECT_EQ(ticks, 3);

  int dropped = 0;
  {
    auto scoped = clock.after(1s, [&] { ++dropped; });
  }
  clock.advance(2s);
  EXPECT_EQ(dropped, 0);

  // A periodic timer may cancel itself from its own callback.
  int selfStops = 0;
  // The handle is declared first so that the callback can refer to it; the callback runs only
  // during the later advance, when the handle has been assigned.
  kit::Timer self;
  self = clock.every(1s, [&] {
    if (++selfStops == 2) {
      self.cancel();
    }
  });
  clock.advance(5s);
  EXPECT_EQ(selfStops, 2);
}

TEST(VirtualClock, WallTimeFollowsVirtualTime) {
  kit::VirtualClock clock;
  clock.setWallTime(QDateTime::fromMSecsSinceEpoch(1'000'000, QTimeZone::utc()));
  clock.advance(90s);
  EXPECT_EQ(clock.wallNowMs(), 1'000'000 + 90'000);
}

// Only the second delay gets the token, so a cancellation cannot shorten the first 30 s. The log
// ends in 2 if the second delay ran out and in -2 if it was cut short.
QCoro::Task<std::vector<int>> sleeper(kit::Clock& clock, kit::CancelToken token) {
  std::vector<int> log;
  auto first = clock.delay(30s);
  co_await first;
  log.push_back(1);
  auto second = clock.delay(300s, token);
  const bool elapsed = co_await second;
  log.push_back(elapsed ? 2 : -2);
  co_return log;
}

TEST(VirtualClock, SuspendMovesBootAndWallTimeButFiresNothing) {
  kit::VirtualClock clock;
  const kit::MonoTime mono = clock.now();
  const kit::MonoTime boot = clock.bootNow();
  const QDateTime wall = clock.wallNow();
  int fired = 0;
  auto timer = clock.after(30s, [&] { ++fired; });

  // The sleep is longer than the timer's 30 s, yet the timer stays pending because monotonic time
  // stands still.
  clock.suspend(90s);
  EXPECT_EQ(clock.now(), mono);
  EXPECT_EQ(clock.bootNow() - boot, kit::Duration(90s));
  EXPECT_EQ(wall.msecsTo(clock.wallNow()), 90'000);
  EXPECT_EQ(fired, 0);

  // The timer fires late, on monotonic time; boot time keeps the slept minutes.
  clock.advance(30s);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(clock.bootNow() - boot, kit::Duration(120s));
}

TEST(QtClock, BootTimeNeverRunsBehindSteadyTime) {
  kit::QtClock clock;
  const auto steady0 = clock.now();
  const auto boot0 = clock.bootNow();
  QElapsedTimer spin;
  spin.start();
  while (spin.elapsed() < 5) {
  }
  // The steady start was read just before the boot start, so its span may be slightly longer; one
  // unit of slack absorbs that.
  EXPECT_GE(clock.bootNow() - boot0, clock.now() - steady0 - kit::Duration(1));
  EXPECT_GE(clock.bootNow() - boot0, kit::Duration(4));
}

TEST(VirtualLoop, CoroutineAwaitsDelaysOnVirtualTime) {
  testsupport::VirtualLoop loop;
  const auto start = loop.now();
  auto result = loop.run(sleeper(kit::processClock(), {}));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (std::vector<int>{1, 2}));
  // Both delays run out: 30 s + 300 s = 330 s. The coroutine waits on the process clock, which the
  // loop's virtual time drives here.
  EXPECT_EQ(loop.now() - start, 330s);
}

TEST(VirtualLoop, CancelledDelayResumesAtOnceWithFalse) {
  testsupport::VirtualLoop loop;
  kit::CancelSource source;
  const auto start = loop.now();
  // Cancellation comes 10 s into the second delay, since the first takes 30 s, so the run ends at
  // 40 s instead of 330 s.
  auto cancelLater = loop.clock().after(40s, [&] { source.cancel(); });
  auto result = loop.run(sleeper(loop.clock(), source.token()));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (std::vector<int>{1, -2}));
  EXPECT_EQ(loop.now() - start, 40s);

  // A token already cancelled does not wait at all.
  auto again = loop.run(sleeper(loop.clock(), source.token()));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (std::vector<int>{1, -2}));
}

TEST(QtClock, FiresOnTheRealLoopInOrder) {
  kit::QtClock clock;
  std::vector<int> fired;
  // The later timer is created first, so the expected order can come only from the deadlines.
  auto b = clock.after(20ms, [&] { fired.push_back(2); });
  auto a = clock.after(5ms, [&] { fired.push_back(1); });
  QElapsedTimer guard;
  guard.start();
  // The five-second limit turns a timer that does not fire into a failed expectation instead of an
  // endless loop.
  while (fired.size() < 2 && guard.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

}  // namespace
