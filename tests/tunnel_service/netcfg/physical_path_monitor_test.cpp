/*
 * Drives PhysicalPathMonitor with a fake network layer in real time: a test edits the route table,
 * sends a notification by hand, then waits for an event in EventLog or for a log line. The monitor
 * has to wait until 250 ms have passed without a notification, look at the path again and report
 * it only if it differs from the last one known. Sleeps of 600 to 900 ms are well above that quiet
 * time and show that nothing arrives. The last test calls takePhysicalPathSnapshot directly,
 * without a monitor or any timing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/tunnel_service/netcfg/fake_netcfg_fixture.h"
#include "tunnel_service/netcfg/physical_path_monitor.h"

namespace tunnelsvc::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

// Collects path-change events with their arrival time.
class EventLog {
 public:
  // The returned function holds a pointer to this object, so the log must outlive the monitor that
  // calls it. Here it is a fixture member, while the monitors are locals of the tests.
  PhysicalPathMonitor::PathChangeCallback callback() {
    return [this](PhysicalPathSnapshot snapshot) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::move(snapshot), Clock::now()});
      cv_.notify_all();
    };
  }
  // True as soon as there are at least `count` events, so a test that wants exactly one has to
  // pause and check size() again. False means the limit ran out.
  bool waitForCount(size_t count, std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // Returns a copy, which stays valid when a later event makes the vector reallocate.
  std::pair<PhysicalPathSnapshot, Clock::time_point> at(size_t i) {
    std::lock_guard lock(mutex_);
    return events_.at(i);
  }

 private:
  // Guards events_, since the callback may run on another thread while the test reads.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<PhysicalPathSnapshot, Clock::time_point>> events_;
};

class PhysicalPathMonitorTest : public FakeNetcfgTest {
 protected:
  static constexpr unsigned kWifi = 3;

  // wlan0 gets an address but no route, so eth0 remains the path until a test moves the default
  // route.
  void SetUp() override {
    FakeNetcfgTest::SetUp();
    net->addLink(kWifi, "wlan0", 1400);
    net->putAddress(kWifi, ip(192, 168, 2, 10), 24);
  }

  std::unique_ptr<PhysicalPathMonitor> makeMonitor() {
    return std::make_unique<PhysicalPathMonitor>(log.sink(), events.callback(), net);
  }

  // Waits until the log holds a line starting with `prefix`.
  bool waitForLine(const std::string& prefix, std::chrono::milliseconds limit = 10000ms) {
    // A matching line from earlier counts too, so waiting for a repeat requires clearing the log
    // first.
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (log.count(prefix) > 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Edits the table only; the test sends notifyChange itself when the monitor is to look again.
  void switchDefaultRouteToWifi() {
    net->clearRoutes();
    net->putRoute(route(kWifi, ip(0, 0, 0, 0), 0, ip(192, 168, 2, 1), 50));
  }

  EventLog events;
};

TEST_F(PhysicalPathMonitorTest, StartTakesABaselineWithoutReporting) {
  auto monitor = makeMonitor();
  ASSERT_TRUE(monitor->start());
  // The second start succeeds without subscribing again: the count below stays at 2, one for
  // routes and one for interfaces.
  EXPECT_TRUE(monitor->start());  // already running
  ASSERT_TRUE(waitForLine("pathmon: baseline resync "));
  EXPECT_TRUE(log.has("pathmon: started"));
  EXPECT_TRUE(log.has("pathmon: baseline resync if=2 gw=192.168.1.1 mtu=1500"));
  EXPECT_EQ(net->subscriptionCount(), 2u);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(events.size(), 0u);

  monitor->stop();
  EXPECT_EQ(net->subscriptionCount(), 0u);
  EXPECT_EQ(log.count("pathmon: stopped"), 1u);
  monitor->stop();
  EXPECT_EQ(log.count("pathmon: stopped"), 1u);
}

// The last of `notices` sent before `when`.
Clock::time_point lastBefore(const std::vector<Clock::time_point>& notices, Clock::time_point when) {
  // Relies on `notices` being in ascending order, as the loops below fill it. With none early
  // enough, the result is the clock's epoch.
  Clock::time_point last{};
  for (auto t : notices)
    if (t <= when) last = t;
  return last;
}

TEST_F(PhysicalPathMonitorTest, ABurstOfNotificationsGivesOneEventAfterTheQuietTime) {
  auto monitor = makeMonitor();
  ASSERT_TRUE(monitor->start());
  ASSERT_TRUE(waitForLine("pathmon: baseline resync "));

  switchDefaultRouteToWifi();
  std::vector<Clock::time_point> notices;
  // Six notifications 30 ms apart span about 150 ms, less than the quiet time, so they form one
  // burst. The two kinds alternate to show that they share one wait.
  for (int i = 0; i < 6; ++i) {
    notices.push_back(Clock::now());  // taken first: never later than the notification
    net->notifyChange(i % 2 ? platform::kRouteChanges : platform::kInterfaceChanges);
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(events.waitForCount(1));
  std::this_thread::sleep_for(700ms);
  ASSERT_EQ(events.size(), 1u);
  auto [snapshot, when] = events.at(0);
  // Each time was noted before its notification went out, so the measured span can only be longer
  // than the real one, and a slow machine can't make this fail. lastBefore leaves out
  // notifications sent after the event.
  EXPECT_GE(when - lastBefore(notices, when), 250ms);
  EXPECT_TRUE(snapshot.valid);
  EXPECT_EQ(snapshot.ifIndex, kWifi);
  EXPECT_EQ(snapshot.interfaceIndex, kWifi);
  EXPECT_EQ(snapshot.nextHop, ip(192, 168, 2, 1));
  EXPECT_EQ(snapshot.mtu, 1400u);
  EXPECT_EQ(snapshot.text, "if=3 gw=192.168.2.1 mtu=1400");
  // No resync came in between, so the event carries the current epoch and a receiver would accept
  // it.
  EXPECT_EQ(snapshot.baselineEpoch, monitor->baselineEpoch());
  EXPECT_THAT(log.startingWith("pathmon: path changed"),
              ElementsAre("pathmon: path changed old=if=2 gw=192.168.1.1 mtu=1500 new=if=3 gw=192.168.2.1 mtu=1400"));
}

TEST_F(PhysicalPathMonitorTest, NotificationsFasterThanTheQuietTimeHoldTheEvaluationBack) {
  auto monitor = makeMonitor();
  ASSERT_TRUE(monitor->start());
  ASSERT_TRUE(waitForLine("pathmon: baseline resync "));

  switchDefaultRouteToWifi();
  std::vector<Clock::time_point> notices, sent;
  // Ten notifications 120 ms apart last over a second. If each didn't restart the wait, the event
  // would come about 250 ms after the first one.
  for (int i = 0; i < 10; ++i) {
    notices.push_back(Clock::now());
    net->notifyChange(platform::kRouteChanges);
    sent.push_back(Clock::now());
    std::this_thread::sleep_for(120ms);
  }
  ASSERT_TRUE(events.waitForCount(1));
  const auto when = events.at(0).second;
  EXPECT_GE(when - lastBefore(notices, when), 250ms);
  // Only meaningful when the machine kept the pace: then nothing came before the end.
  bool paced = true;
  // From before one notification to after the next is the longest the gap between them can have
  // been. Below 240 ms it stayed inside the quiet time, so the wait can't have run out in between.
  for (size_t i = 1; i < notices.size(); ++i) paced = paced && sent[i] - notices[i - 1] < 240ms;
  if (paced) {
    EXPECT_GT(when, notices.back());
  }
}

TEST_F(PhysicalPathMonitorTest, AMetricChangeOnTheSamePathIsNotReported) {
  auto monitor = makeMonitor();
  ASSERT_TRUE(monitor->start());
  ASSERT_TRUE(waitForLine("pathmon: baseline resync "));
  net->clearRoutes();
  // Interface, gateway and MTU stay the same and only the metric becomes 20, which isn't part of
  // what makes a path different.
  net->putRoute(route(kEth, ip(0, 0, 0, 0), 0, ip(192, 168, 1, 1), 20));
  net->notifyChange(platform::kRouteChanges);
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(events.size(), 0u);
  // The short prefix covers both "path changed" and "path lost".
  EXPECT_EQ(log.count("pathmon: path"), 0u);
}

TEST_F(PhysicalPathMonitorTest, ALostPathIsLoggedAndTheReturnReportedFromNone) {
  auto monitor = makeMonitor();
  ASSERT_TRUE(monitor->start());
  ASSERT_TRUE(waitForLine("pathmon: baseline resync "));

  net->clearRoutes();
  net->notifyChange(platform::kRouteChanges);
  ASSERT_TRUE(waitForLine("pathmon: path lost, defer restart"));
  EXPECT_EQ(events.size(), 0u);

  // The same path as the baseline comes back, yet it is reported: the loss replaced the known path
  // with none, so the comparison no longer sees eth0 as unchanged.
  net->putRoute(route(kEth, ip(0, 0, 0, 0), 0, ip(192, 168, 1, 1), 100));
  net->notifyChange(platform::kRouteChanges);
  ASSERT_TRUE(events.waitForCount(1));
  EXPECT_TRUE(log.has("pathmon: path changed old=(none) new=if=2 gw=192.168.1.1 mtu=1500"));
}

TEST_F(PhysicalPathMonitorTest, TheTunnelsDefaultRouteCompetesUntilItIsExcluded) {
  auto monitor = makeMonitor();
  ASSERT_TRUE(monitor->start());
  ASSERT_TRUE(waitForLine("pathmon: baseline resync "));

  // With metric 5 the tunnel beats eth0 as long as the monitor hasn't been told which interface it
  // is.
  net->putRoute(route(kTunnel, ip(0, 0, 0, 0), 0, ip(0, 0, 0, 0), 5));
  net->notifyChange(platform::kRouteChanges);
  ASSERT_TRUE(events.waitForCount(1));
  auto [tunnelEvent, unused] = events.at(0);
  EXPECT_EQ(tunnelEvent.text, "if=10 gw=0.0.0.0 mtu=1500");

  // The event above was detected before the resync: a receiver sees it as stale.
  const auto epochBefore = monitor->baselineEpoch();
  // The new baseline is taken before the call returns, so epoch and log line can be checked
  // without waiting. It also raises no event, though the path goes from link 10 back to eth0.
  monitor->setTunnelInterface(kTunnel);
  EXPECT_EQ(monitor->baselineEpoch(), epochBefore + 1);
  EXPECT_LT(tunnelEvent.baselineEpoch, monitor->baselineEpoch());
  EXPECT_TRUE(log.has("pathmon: baseline resync if=2 gw=192.168.1.1 mtu=1500"));

  net->notifyChange(platform::kRouteChanges);
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(events.size(), 1u);

  // Once the exclusion is lifted the tunnel's route wins again, and this too becomes the baseline
  // through a resync, with the epoch up by one more.
  monitor->clearTunnelInterface();
  EXPECT_EQ(monitor->baselineEpoch(), epochBefore + 2);
  EXPECT_EQ(log.startingWith("pathmon: baseline resync ").back(), "pathmon: baseline resync if=10 gw=0.0.0.0 mtu=1500");
}

TEST_F(PhysicalPathMonitorTest, ResyncWithoutAPathSaysSo) {
  net->clearRoutes();
  PhysicalPathMonitor monitor(log.sink(), events.callback(), net);
  monitor.setTunnelInterface(kTunnel);  // works while stopped too
  EXPECT_THAT(log.lines(), ElementsAre("pathmon: baseline resync (no path)"));
}

TEST_F(PhysicalPathMonitorTest, FailedSubscriptionsLeaveTheMonitorStopped) {
  net->failOperation("subscribeRoutes", ENOBUFS);
  auto monitor = makeMonitor();
  EXPECT_FALSE(monitor->start());
  EXPECT_THAT(log.lines(), ElementsAre(
      "pathmon: NotifyRouteChange2 failed err=105: subscribing to rtnetlink route changes "
      "failed: No buffer space available"));

  // Error 0 takes the injected failure back, so that only the other subscription fails this time.
  net->failOperation("subscribeRoutes", 0);
  net->failOperation("subscribeInterfaces", EPERM);
  log.clear();
  EXPECT_FALSE(monitor->start());
  EXPECT_THAT(log.lines(), ElementsAre(
      "pathmon: NotifyIpInterfaceChange failed err=1: subscribing to rtnetlink link and "
      "address changes failed: Operation not permitted"));
  // In each attempt just one of the two subscriptions was set to fail; none may be left over from
  // the one that could succeed.
  EXPECT_EQ(net->subscriptionCount(), 0u);

  log.clear();
  monitor->stop();  // not running: nothing
  EXPECT_THAT(log.lines(), IsEmpty());

  // A failed start leaves nothing behind that would block a later one.
  net->failOperation("subscribeInterfaces", 0);
  EXPECT_TRUE(monitor->start());
}

TEST(PhysicalPathSnapshotTest, ChoosesTheLowestMetricAmongConnectedInterfaces) {
  testsupport::FakeNetLayer net;
  net.addLink(2, "eth0", 1500);
  net.addLink(3, "wlan0", 1400);
  net.addLink(4, "eth1", 9000);
  net.setOperUp(4, false);
  net.putRoute(route(4, ip(0, 0, 0, 0), 0, ip(10, 0, 4, 1), 1));        // no carrier: skipped
  net.putRoute(route(2, ip(10, 0, 0, 0), 8, ip(192, 168, 1, 1), 0));   // not a default route
  net.putRoute(route(3, ip(0, 0, 0, 0), 0, ip(192, 168, 2, 1), 100));
  net.putRoute(route(2, ip(0, 0, 0, 0), 0, ip(192, 168, 1, 1), 100));  // tie: first listed wins
  // Links 3 and 2 tie at metric 100, and 3 wins because its route was added first, not by index.
  // The flag and index arguments exclude an interface; with false, none is excluded.
  auto snapshot = takePhysicalPathSnapshot(net, false, 0);
  EXPECT_EQ(snapshot.text, "if=3 gw=192.168.2.1 mtu=1400");
  EXPECT_EQ(snapshot.baselineEpoch, 0u);

  // An interface that cannot be read still counts, with MTU 0.
  net.putRoute(route(7, ip(0, 0, 0, 0), 0, ip(0, 0, 0, 0), 10));
  // Link 7 was never added, so its MTU can't be read, but its metric 10 still beats 100. Excluding
  // it in the next line brings back link 3.
  EXPECT_EQ(takePhysicalPathSnapshot(net, false, 0).text, "if=7 gw=0.0.0.0 mtu=0");
  EXPECT_EQ(takePhysicalPathSnapshot(net, true, 7).text, "if=3 gw=192.168.2.1 mtu=1400");

  net.failOperation("listRoutes", EIO);
  // An unreadable route table gives an invalid snapshot with empty text, the same as having no
  // path; the "(none)" and "(no path)" wordings appear in the monitor's log lines.
  auto lost = takePhysicalPathSnapshot(net, false, 0);
  EXPECT_FALSE(lost.valid);
  EXPECT_EQ(lost.text, "");
}

}  // namespace
}  // namespace tunnelsvc::test
