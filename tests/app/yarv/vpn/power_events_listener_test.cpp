// The application's power-event listener over the runner's "power_events"
// channel: one subscription per process, only "resume" acts and only on the
// platform VPN service, and an error event keeps the subscription.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kit/locator.h"
#include "app/yarv/vpn/power_events_listener.h"
#include "app/yarv/vpn/desktop_vpn_service.h"
#include "runner/native/power_events/power_event_stream_handler.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"

using namespace std::chrono_literals;

namespace {

// Each test drives the process-wide listener from the far end of a linked messenger pair. An event
// put into `source` on `runner` crosses to `application`, where the listener picks it up and, for
// a resume, calls the VPN service then registered in the locator. Results are read from the
// service's `lastResumeAtMs` and from the log lines caught in `lines`. The listener and its log
// sink outlive a single test, so the fixture sets the sink on entry and clears both on exit; a
// test calls `initialize` and drains the loop before it sends anything.
class PowerServiceTest : public ::testing::Test {
 protected:
  PowerServiceTest() {
    uiengine::BinaryMessenger::link(runner, application);
    yarv::PowerEventsListener::setLogSink(
        [this](bool warning, const std::string& text) { lines.push_back((warning ? "W " : "I ") + text); });
  }
  // Runs before the members are destroyed, so the listener lets go while the loop and messengers
  // still exist. The sink captures `this` and writes to `lines`, so it must not stay installed
  // after the fixture.
  ~PowerServiceTest() override {
    yarv::PowerEventsListener::resetForTests();
    yarv::PowerEventsListener::setLogSink(nullptr);
  }

  // The platform service in place of the rig's fake.
  std::shared_ptr<yarv::DesktopVpnService> registerPlatformService() {
    yarv::DesktopVpnServiceDeps deps;
    deps.machine.controller = rig.controller;
    deps.machine.network = rig.virtualNetwork;
    deps.machine.plugin = &rig.plugin;
    deps.machine.log = rig.log;
    auto service = std::make_shared<yarv::DesktopVpnService>(std::move(deps));
    kit::Locator::instance().remove<connection::VpnService>({}, true);
    kit::Locator::instance().put<connection::VpnService>(service, {}, true);
    return service;
  }

  // Draining here lets a test check the outcome straight after the call.
  void deliver(const char* event) {
    source.emitEvent(uiengine::Value(std::string(event)));
    loop.drain();
  }

  // Declared first and so destroyed last, after everything that may still have work queued on it.
  testsupport::VirtualLoop loop;
  testsupport::VpnRig rig;
  uiengine::BinaryMessenger runner;
  uiengine::BinaryMessenger application;
  testsupport::FakeEventSource source{runner, "power_events"};
  std::vector<std::string> lines;
};

TEST_F(PowerServiceTest, InitializeSubscribesOnceAndSaysSoOnce) {
  yarv::PowerEventsListener::initialize(application);
  yarv::PowerEventsListener::initialize(application);
  loop.drain();
  EXPECT_EQ(source.listenCount(), 1);
  EXPECT_TRUE(source.listening());
  EXPECT_EQ(lines, std::vector<std::string>{"I Power event listener started"});
}

TEST_F(PowerServiceTest, OnlyAResumeReachesThePlatformService) {
  yarv::PowerEventsListener::initialize(application);
  loop.drain();
  // Before any VPN service, and with one that is not the platform's: dropped.
  kit::Locator::instance().remove<connection::VpnService>({}, true);
  deliver("resume");
  kit::Locator::instance().put<connection::VpnService>(rig.vpn, {}, true);
  deliver("resume");

  auto service = registerPlatformService();
  deliver("sleep");
  deliver("wake");
  // Zero is the value before any resume. It also shows that the two earlier resumes were not kept
  // for a service registered later.
  EXPECT_EQ(service->state().lastResumeAtMs, 0);
  deliver("resume");
  // Exact equality holds because virtual time does not advance between the delivery and this read.
  EXPECT_EQ(service->state().lastResumeAtMs, kit::processClock().wallNowMs());
}

TEST_F(PowerServiceTest, AnErrorEventIsAWarningAndTheSubscriptionStays) {
  yarv::PowerEventsListener::initialize(application);
  loop.drain();
  auto service = registerPlatformService();
  source.emitError({"REGISTER_FAILED", "no bus", {}});
  loop.drain();
  // The line joins the error's code and message; `back()` skips the start line logged earlier.
  EXPECT_EQ(lines.back(), "W Power event error: REGISTER_FAILED: no bus");
  EXPECT_TRUE(source.listening());
  deliver("resume");
  EXPECT_NE(service->state().lastResumeAtMs, 0);
  // Still one listen, so the resume came through the original subscription and not a renewed one.
  EXPECT_EQ(source.listenCount(), 1);
}

TEST_F(PowerServiceTest, TwoResumesTooCloseTogetherAreHandledOnce) {
  yarv::PowerEventsListener::initialize(application);
  loop.drain();
  auto service = registerPlatformService();
  deliver("resume");
  loop.advance(300ms);
  deliver("resume");
  EXPECT_EQ(rig.countLines("System resume ignored, duplicate event"), 1u);
  // The third resume comes 1800 ms after the first and 1500 ms after the ignored one, so it is
  // accepted from whichever of them the gap is measured. The count is cumulative: staying at 1
  // means nothing more was ignored.
  loop.advance(1500ms);
  deliver("resume");
  EXPECT_EQ(rig.countLines("System resume ignored, duplicate event"), 1u);
  EXPECT_EQ(service->state().lastResumeAtMs, kit::processClock().wallNowMs());
}

// The runner's serving side and this listener agree on the channel: a wake-up
// seen by the sleep watch reaches the platform VPN service.
class ScriptedSleepWatch final : public platform::SleepWatch {
 public:
  // `slot` is borrowed and written again on destruction, so it must outlive the watch.
  explicit ScriptedSleepWatch(std::function<void(bool)>* slot) : slot_(slot) {}
  ~ScriptedSleepWatch() override { *slot_ = nullptr; }
  std::optional<platform::SleepWatchError> start(std::function<void(bool)> onChange) override {
    *slot_ = std::move(onChange);
    return std::nullopt;
  }

 private:
  std::function<void(bool)>* slot_;
};

TEST(PowerServiceWithRunner, AWakeUpSeenByTheRunnerReachesTheVpnService) {
  testsupport::VirtualLoop loop;
  testsupport::VpnRig rig;
  // Before the messengers: the runner's side ends the sleep watch, which clears it.
  std::function<void(bool)> sleepChange;
  uiengine::BinaryMessenger runnerSide;
  uiengine::BinaryMessenger applicationSide;
  uiengine::BinaryMessenger::link(runnerSide, applicationSide);
  runner::power::RegisterForPowerEvents(&runnerSide, [&] { return std::make_unique<ScriptedSleepWatch>(&sleepChange); });

  yarv::DesktopVpnServiceDeps deps;
  deps.machine.controller = rig.controller;
  deps.machine.network = rig.virtualNetwork;
  deps.machine.plugin = &rig.plugin;
  deps.machine.log = rig.log;
  auto service = std::make_shared<yarv::DesktopVpnService>(std::move(deps));
  kit::Locator::instance().remove<connection::VpnService>({}, true);
  kit::Locator::instance().put<connection::VpnService>(service, {}, true);

  yarv::PowerEventsListener::setLogSink([](bool, const std::string&) {});
  yarv::PowerEventsListener::initialize(applicationSide);
  loop.drain();
  // Set once the watch has been started. The test stops here if it is empty, since calling an
  // empty `std::function` throws.
  ASSERT_TRUE(sleepChange);
  // True stands for going to sleep and leaves the service untouched; the later false is the
  // wake-up that arrives as a resume.
  sleepChange(true);
  loop.drain();
  EXPECT_EQ(service->state().lastResumeAtMs, 0);
  sleepChange(false);
  loop.drain();
  EXPECT_EQ(service->state().lastResumeAtMs, kit::processClock().wallNowMs());
  // Done while the messengers and loop are still in scope, as no fixture cleans up for this test.
  yarv::PowerEventsListener::resetForTests();
  yarv::PowerEventsListener::setLogSink(nullptr);
}

}  // namespace
