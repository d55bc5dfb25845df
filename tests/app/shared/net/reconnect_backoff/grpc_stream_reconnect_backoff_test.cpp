/*
 * Checks the waits between reconnects of the control stream, without real time passing. nextDelay
 * gives the wait and sets the moment the timer is due; onTimerFired counts the attempt and
 * compares its own time with that moment. The two are therefore called in turn, and the next wait
 * follows from the number of firings so far. A firing more than a minute late starts the count
 * again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/kit/virtual_clock.h"
#include "app/shared/net/reconnect_backoff/grpc_stream_reconnect_backoff.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// Schedules each reconnect on the clock as the control stream does; the timer's
// callback reports the firing.
class BackoffRun {
 public:
  // Asking for a delay does not count as an attempt; only the firing does. The callback holds a
  // pointer to this object, so a run must stay in place while its timer is pending.
  kit::Duration scheduleNext() {
    const kit::Duration delay = backoff.nextDelay(clock.now());
    timer = clock.after(delay, [this] { backoff.onTimerFired(clock.now()); });
    return delay;
  }
  kit::VirtualClock clock;
  GrpcStreamReconnectBackoff backoff;
  kit::Timer timer;
};

// Advancing by exactly the returned delay fires each timer on time. The fifth wait reaches 32 s,
// and the later ones stay there while the attempts go on counting to 8.
TEST(GrpcStreamReconnectBackoff, DoublesFromTwoSecondsUpToThirtyTwo) {
  BackoffRun run;
  std::vector<kit::Duration> delays;
  for (int i = 0; i < 8; ++i) {
    delays.push_back(run.scheduleNext());
    run.clock.advance(delays.back());
  }
  EXPECT_EQ(delays, (std::vector<kit::Duration>{2s, 4s, 8s, 16s, 32s, 32s, 32s, 32s}));
  EXPECT_EQ(run.backoff.attempts(), 8);
}

TEST(GrpcStreamReconnectBackoff, ATimerFiringMoreThanAMinuteLateStartsAgain) {
  BackoffRun run;
  for (int i = 0; i < 4; ++i) {
    run.clock.advance(run.scheduleNext());
  }
  // Four firings have been counted, and 2 s doubled four times is 32 s. This call also sets the
  // due time that the late firing is measured against.
  ASSERT_EQ(run.backoff.nextDelay(run.clock.now()), 32s);

  // The machine slept: the timer for "now + 32 s" runs 90 s after it was due.
  const kit::MonoTime planned = run.clock.now() + 32s;
  run.backoff.onTimerFired(planned + 90s);
  EXPECT_EQ(run.backoff.attempts(), 1);
  EXPECT_EQ(run.backoff.nextDelay(planned + 90s), 4s);  // the count restarted, then this firing counted

}

// The limit itself still counts as on time. Three firings give a wait of 16 s, the fourth comes
// exactly 60 s late, and the next wait goes on to 32 s instead of starting over.
TEST(GrpcStreamReconnectBackoff, ATimerExactlyAMinuteLateKeepsCounting) {
  GrpcStreamReconnectBackoff backoff;
  kit::MonoTime now{};
  for (int i = 0; i < 3; ++i) {
    now += backoff.nextDelay(now);
    backoff.onTimerFired(now);
  }
  const kit::Duration planned = backoff.nextDelay(now);  // 16 s
  backoff.onTimerFired(now + planned + 60s);
  EXPECT_EQ(backoff.attempts(), 4);
  EXPECT_EQ(backoff.nextDelay(now), 32s);
}

TEST(GrpcStreamReconnectBackoff, ResetAfterAStableConnection) {
  BackoffRun run;
  for (int i = 0; i < 5; ++i) {
    run.clock.advance(run.scheduleNext());
  }
  run.backoff.reset();
  EXPECT_EQ(run.backoff.attempts(), 0);
  EXPECT_EQ(run.scheduleNext(), 2s);
}

// Doubling 2 s a hundred times would not fit in a 64-bit number, so the cap has to hold without
// the full power ever being computed.
TEST(GrpcStreamReconnectBackoff, LargeAttemptCountsStayCapped) {
  GrpcStreamReconnectBackoff backoff;
  const kit::MonoTime t{};
  for (int i = 0; i < 100; ++i) {
    backoff.nextDelay(t);
    backoff.onTimerFired(t);
  }
  EXPECT_EQ(backoff.nextDelay(t), 32s);
}

}  // namespace
}  // namespace app
