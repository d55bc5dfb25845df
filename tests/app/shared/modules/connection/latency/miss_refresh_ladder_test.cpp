/*
 * Checks how node list refreshes after a latency miss are spaced out: successive waits grow, and
 * restart, reset or a long quiet spell bring them back to the start. The test holds each refresh
 * open through a completer and moves a virtual wall clock by hand, so no real time passes.
 */
#include "app/shared/modules/connection/latency/miss_refresh_ladder.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <stdexcept>

#include "tests/support/kit/virtual_loop.h"

namespace connection {
namespace {

using namespace std::chrono_literals;

// The completer is taken by value so that the coroutine keeps it alive while suspended.
kit::Task<bool> answerWith(std::shared_ptr<kit::Completer<bool>> completer) {
  auto future = completer->future();
  bool value = co_await future;
  co_return value;
}

class LadderTest : public ::testing::Test {
 protected:
  LadderTest() : ladder_(loop_.clock(), [this](const QString& line) { lines_ << line; }) {
    ladder_.setRefreshNodes([this] {
      ++calls_;
      pending_ = std::make_shared<kit::Completer<bool>>();
      return answerWith(pending_);
    });
  }
  // Completing only makes the answer available; draining the loop lets the waiting coroutines run
  // before the test looks at the ladder.
  void answer(bool value) {
    pending_->complete(value);
    loop_.drain();
  }
  void passWall(std::chrono::seconds step) {
    loop_.clock().setWallTime(loop_.clock().wallNow().addSecs(step.count()));
  }

  // Declared before the ladder, which takes the loop's clock on construction and logs into lines_.
  testsupport::VirtualLoop loop_;
  QStringList lines_;
  MissRefreshLadder ladder_;
  std::shared_ptr<kit::Completer<bool>> pending_;
  int calls_ = 0;
};

// Misses arrive every second, but refreshes start at 0, 5, 15, 30, 60, 120 and 180 s, which gives
// exactly the six gaps compared below.
TEST_F(LadderTest, WaitsGrowAndTheLastRepeats) {
  std::vector<int> gaps;
  int last = -1;
  for (int second = 0; second < 240; ++second) {
    const int before = calls_;
    ladder_.refreshAfterMiss();
    if (calls_ != before) {
      if (last >= 0) gaps.push_back(second - last);
      last = second;
      answer(true);
    }
    passWall(1s);
  }
  EXPECT_EQ(std::vector<int>(gaps.begin(), gaps.begin() + 6), (std::vector<int>{5, 10, 15, 30, 60, 60}));
  EXPECT_EQ(lines_.value(0), "node latency miss refresh done nextInSec=5");
}

TEST_F(LadderTest, FalseAnswerDoesNotAdvanceAndFailureCountsAsDone) {
  ladder_.refreshAfterMiss();
  answer(false);
  EXPECT_EQ(ladder_.step(), 0);
  EXPECT_FALSE(ladder_.nextRefreshAtMs());
  ladder_.refreshAfterMiss();
  EXPECT_EQ(calls_, 2) << "the next miss may try again at once";
  pending_->fail(std::make_exception_ptr(std::runtime_error("list failed")));
  loop_.drain();
  EXPECT_EQ(ladder_.step(), 1);
  EXPECT_FALSE(ladder_.inFlight());
}

TEST_F(LadderTest, RestartResetAndLateAnswer) {
  ladder_.refreshAfterMiss();
  answer(true);  // step 1, next in 5 s
  passWall(5s);
  ladder_.refreshAfterMiss();
  answer(true);  // step 2, next in 10 s
  passWall(1s);
  // Restart returns to the first wait but still counts it from the last refresh: 1 s has passed,
  // so 4 s more are enough.
  ladder_.restart();
  EXPECT_EQ(lines_.last(), "node latency miss refresh restart");
  EXPECT_EQ(ladder_.step(), 0);
  passWall(4s);
  ladder_.refreshAfterMiss();
  EXPECT_EQ(calls_, 3) << "5 s after the last refresh";
  // The third refresh is still pending here.
  ladder_.reset();
  answer(true);
  EXPECT_EQ(ladder_.step(), 0) << "an answer after a reset is ignored";
  EXPECT_FALSE(ladder_.nextRefreshAtMs());

  ladder_.refreshAfterMiss();
  answer(true);
  // Without the quiet spell this second refresh would announce 10 s instead of 5.
  passWall(300s);  // long quiet: the ladder starts again
  ladder_.refreshAfterMiss();
  answer(true);
  EXPECT_EQ(lines_.last(), "node latency miss refresh done nextInSec=5");
}

}  // namespace
}  // namespace connection
