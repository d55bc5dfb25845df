/*
 * Checks that logind's sleep signal reaches a listener on the event channel as "sleep" and
 * "resume", and how the log lines about it look. A private bus carries the signal from a fake
 * logind to a real watch, which the handler gets from a factory given at registration. Two linked
 * messengers stand for the runner's and the application's ends. Everything arrives through the Qt
 * event loop, so tests pump it before they look at the collected events, errors and live watches.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "platform/power/sleep_watch.h"
#include "runner/native/power_events/power_event_stream_handler.h"
#include "runner/native/power_events/power_log.h"
#include "tests/support/fake_logind/fake_logind.h"

namespace runner::power {
namespace {

using uiengine::EventChannel;
using uiengine::EventSubscription;
using uiengine::PlatformError;
using uiengine::Value;

// Counts the live subscriptions to logind.
class CountedWatch : public platform::SleepWatch {
 public:
  // Counts from construction, not from start(). A count of 1 therefore does not yet mean that the
  // bus delivers signals to this watch.
  explicit CountedWatch(int* live) : inner_(platform::makeLogindSleepWatch()), live_(live) { ++*live_; }
  ~CountedWatch() override { --*live_; }
  std::optional<platform::SleepWatchError> start(std::function<void(bool)> onChange) override {
    return inner_->start(std::move(onChange));
  }

 private:
  std::unique_ptr<platform::SleepWatch> inner_;
  int* live_;
};

class PowerEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "power_events_test";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
    ASSERT_TRUE(bus_.ok());
    ::setenv("ORBELAN_LOGIND_BUS_ADDRESS", bus_.address().c_str(), 1);
    uiengine::BinaryMessenger::link(runner_, application_);
    // The factory makes a new watch when a listen needs one, so liveWatches_ shows how many the
    // handler holds.
    RegisterForPowerEvents(&runner_, [this] { return std::make_unique<CountedWatch>(&liveWatches_); });
  }

  EventSubscription listen() {
    return EventChannel(application_, kPowerEventsChannel)
        .listen({[this](Value event) { events_.push_back(*event.string()); },
                 [this](PlatformError error) { errors_.push_back(error); }, {}});
  }
  template <typename Done>
  static void runUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // Running into the limit is not reported. The caller has to check the condition afterwards,
    // and settle() relies on this to wait for a fixed time.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Settles what is in flight on the bus and the channel.
  static void settle() { runUntil([] { return false; }, std::chrono::milliseconds(300)); }

  testsupport::PrivateBus bus_;
  uiengine::BinaryMessenger runner_;
  uiengine::BinaryMessenger application_;
  int liveWatches_ = 0;
  std::vector<std::string> events_;
  std::vector<PlatformError> errors_;
};

TEST_F(PowerEventsTest, SleepAndResumeArriveWhileListening) {
  testsupport::FakeLogind logind(bus_.address());
  ASSERT_TRUE(logind.ok());
  EventSubscription subscription = listen();
  runUntil([&] { return liveWatches_ == 1; });
  settle();  // the match rule reaches the bus

  logind.emitPrepareForSleep(true);
  logind.emitPrepareForSleep(false);
  runUntil([&] { return events_.size() == 2; });
  // PrepareForSleep carries true before the sleep and false after it, hence the two names in this
  // order.
  EXPECT_EQ(events_, (std::vector<std::string>{"sleep", "resume"}));
  EXPECT_TRUE(errors_.empty());

  // The same signal from a peer that does not own logind's name is not heard.
  testsupport::FakeLogind impostor(bus_.address(), false);
  ASSERT_TRUE(impostor.ok());
  impostor.emitPrepareForSleep(true);
  // Nothing is expected to arrive, so there is no condition to wait for, only time to give a wrong
  // event.
  settle();
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(PowerEventsTest, CancelEndsTheSubscriptionAndRelistensKeepOne) {
  testsupport::FakeLogind logind(bus_.address());
  ASSERT_TRUE(logind.ok());
  EventSubscription subscription = listen();
  runUntil([&] { return liveWatches_ == 1; });
  subscription.cancel();
  // The cancel takes effect through the event loop, so the count drops some time after the call
  // returns.
  runUntil([&] { return liveWatches_ == 0; });
  EXPECT_EQ(liveWatches_, 0);  // nothing left that could send

  subscription = listen();
  runUntil([&] { return liveWatches_ == 1; });
  // A listen while listening replaces the stream.
  EventSubscription second = listen();
  // The count is already 1 before the second listen, so waiting for 1 would end at once and prove
  // nothing.
  settle();
  EXPECT_EQ(liveWatches_, 1);

  logind.emitPrepareForSleep(false);
  runUntil([&] { return !events_.empty(); });
  // Leaves time for a duplicate: a first stream still alive would deliver "resume" twice.
  settle();
  EXPECT_EQ(events_, (std::vector<std::string>{"resume"}));
}

TEST_F(PowerEventsTest, NoBusGivesRegisterFailed) {
  ::setenv("ORBELAN_LOGIND_BUS_ADDRESS", "unix:path=/nonexistent/orbelan-bus", 1);
  // SetUp has already registered the handler with the good address. The bad one still counts,
  // because the watch is made only when someone listens.
  EventSubscription subscription = listen();
  runUntil([&] { return !errors_.empty(); });
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].code, "REGISTER_FAILED");
  // The number depends on how the connection failed, so only its form is checked.
  EXPECT_TRUE(std::regex_match(errors_[0].message, std::regex("注册电源通知失败，错误代码: [0-9]+"))) << errors_[0].message;
  EXPECT_TRUE(subscription.active());  // the listen itself succeeded
}

TEST(PowerLog, LinesCarryTheLocalTimeToTheMillisecond) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // With TZ at UTC and tzset() called, local time is the same on every machine.
  auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741334709042));  // 2025-03-07 08:05:09.042
  EXPECT_EQ(powerLogLine("检测到系统睡眠事件", "INFO", at), "2025-03-07 08:05:09.042 [INFO] [POWER] 检测到系统睡眠事件");
  // Five milliseconds after the epoch must print as .005, so the fraction is padded to three
  // digits.
  EXPECT_EQ(powerLogLine("x", "INFO", std::chrono::system_clock::time_point(std::chrono::milliseconds(5))),
            "1970-01-01 00:00:00.005 [INFO] [POWER] x");
}

}  // namespace
}  // namespace runner::power
