// End to end: a user's connect as the button asks for it reaches a real tunnel
// (WireGuard to a wireguard-go peer, SSH to the test service node), traffic
// crosses it, and the user's disconnect leaves the namespace as it was; a
// killed wireguard-go shows reconnecting until the service's retry brings the
// tunnel back; a dropped control stream shows reconnecting over a kept tunnel;
// the plug-in's counters reach the traffic totals.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/kit/locator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "app/shared/net/device/device_service.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "tests/e2e/connect/connect_rig.h"
#include "tests/support/root_guard.h"

namespace testsupport::e2e {
namespace {

using namespace std::chrono_literals;
using connection::VpnDisplayState;

bool shown(const ConnectRig& rig, VpnDisplayState state, size_t from = 0) {
  const auto history = rig.displayHistory();
  return std::any_of(history.begin() + long(std::min(from, history.size())), history.end(),
                     [state](const ConnectRig::Shown& s) { return s.state == state; });
}

class ConnectEndToEnd : public ::testing::TestWithParam<ConnectRig::Provider> {
 protected:
  void SetUp() override {
    ORBELAN_REQUIRE_ROOT();
    rig_ = std::make_unique<ConnectRig>(GetParam());
    ASSERT_EQ(rig_->setupError(), "");
  }
  void TearDown() override { rig_.reset(); }

  std::unique_ptr<ConnectRig> rig_;
};

TEST_P(ConnectEndToEnd, ConnectCarriesTrafficAndDisconnectLeavesTheMachineAsItWas) {
  auto& rig = *rig_;
  const std::string before = rig.networkDump();

  ASSERT_EQ(rig.userConnect(), std::optional<bool>(true)) << rig.diagnostics();
  ASSERT_TRUE(rig.waitFor([&] { return rig.display() == VpnDisplayState::connected; })) << rig.diagnostics();
  EXPECT_EQ(rig.serviceStarts(), 1);
  // Connected showed once the node's probe port answered through the tunnel.
  EXPECT_TRUE(rig.firstLogLine("initial readiness finished probePassed=true", {})) << rig.diagnostics();
  // The node was told the key the client sent, and only that one connect ran.
  if (GetParam() == ConnectRig::Provider::wireGuard) {
    ASSERT_EQ(rig.wgKeysRequested().size(), 1u);
    EXPECT_EQ(rig.wgKeysRequested()[0].size(), 44u) << rig.wgKeysRequested()[0];
  } else {
    ASSERT_EQ(rig.sshKeysRequested().size(), 1u);
    EXPECT_EQ(rig.sshKeysRequested()[0].rfind("ssh-ed25519 ", 0), 0u) << rig.sshKeysRequested()[0];
  }
  EXPECT_EQ(rig.pingTimes().size(), 1u);
  // The connection's details are kept under the user group the stream was opened with.
  const auto snapshot = app::AppStorage::store().object(QStringLiteral("connection_details_snapshot"));
  ASSERT_TRUE(snapshot.has_value()) << rig.diagnostics();
  EXPECT_EQ(snapshot->value("userGroup").toString(), "staff");
  EXPECT_EQ(snapshot->value("networkId").toString(), "net-1");
  EXPECT_EQ(snapshot->value("clientVirtualIP").toString().isEmpty(), false);
  // The far address is also reachable over the underlay: the route shows the
  // ping takes the tunnel.
  EXPECT_EQ(rig.routeToService(), ConnectRig::kTunnelLink);
  EXPECT_TRUE(rig.pings()) << rig.diagnostics();
  EXPECT_EQ(rig.display(), VpnDisplayState::connected);

  ASSERT_EQ(rig.userDisconnect(), std::optional<bool>(true)) << rig.diagnostics();
  ASSERT_TRUE(rig.waitFor([&] { return rig.display() == VpnDisplayState::disconnected; })) << rig.diagnostics();
  EXPECT_EQ(rig.waitServiceExit(), std::optional<int>(0)) << rig.diagnostics();
  EXPECT_EQ(rig.networkDump(), before);
  EXPECT_NE(rig.routeToService(), ConnectRig::kTunnelLink);
  EXPECT_EQ(rig.resolverLeftovers(), "");
  EXPECT_FALSE(rig.resolverCalls().empty());
  EXPECT_EQ(rig.serviceStarts(), 1);
  EXPECT_FALSE(shown(rig, VpnDisplayState::unhealthy)) << rig.displayTrail();

  // A page that asks the manager right after the disconnect (the devices page) gets
  // its answer at once, as before the connect.
  auto devices = kit::Locator::instance().find<app::DeviceService>();
  ASSERT_NE(devices, nullptr);
  bool done = false;
  bool failed = false;
  const size_t asked = rig.manager().calls("DeviceList").size();
  auto listing = [](std::shared_ptr<app::DeviceService> service, bool* done, bool* failed) -> kit::Task<void> {
    co_await service->getBindingDeviceList([failed] { *failed = true; });
    *done = true;
  }(devices, &done, &failed);
  ASSERT_TRUE(rig.waitFor([&] { return done; }, 10s)) << rig.diagnostics();
  EXPECT_FALSE(failed) << rig.diagnostics();
  EXPECT_EQ(rig.manager().calls("DeviceList").size(), asked + 1);
}

// The manager's connection under the control stream drops while connected:
// the display shows reconnecting and the tunnel stays (the error is no name
// look-up), and the reopened stream brings connected back without a new tunnel.
TEST_P(ConnectEndToEnd, DroppedControlStreamShowsReconnectingKeepsTheTunnelAndRecovers) {
  auto& rig = *rig_;
  ASSERT_EQ(rig.userConnect(), std::optional<bool>(true)) << rig.diagnostics();
  ASSERT_TRUE(rig.waitFor([&] { return rig.display() == VpnDisplayState::connected; })) << rig.diagnostics();
  auto stream = rig.liveStream();
  ASSERT_TRUE(stream) << rig.diagnostics();
  const size_t streams = rig.streamArrivalTimes().size();
  const size_t mark = rig.displayHistory().size();
  const auto droppedAt = std::chrono::steady_clock::now();

  rig.holdStreams();
  stream->dropConnection();
  ASSERT_TRUE(rig.waitFor([&] { return shown(rig, VpnDisplayState::reconnecting, mark); })) << rig.diagnostics();
  // The client reopened the stream; the manager holds it, so the outage lasts.
  ASSERT_TRUE(rig.waitFor([&] { return rig.streamArrivalTimes().size() > streams; })) << rig.diagnostics();
  EXPECT_EQ(rig.display(), VpnDisplayState::reconnecting) << rig.displayTrail();
  EXPECT_EQ(rig.routeToService(), ConnectRig::kTunnelLink);
  EXPECT_TRUE(rig.pings()) << rig.diagnostics();
  EXPECT_TRUE(rig.firstLogLine("skip teardown: manager is bypassed", droppedAt)) << rig.diagnostics();

  rig.releaseStreams();
  ASSERT_TRUE(rig.waitFor([&] { return rig.display() == VpnDisplayState::connected; })) << rig.diagnostics();
  EXPECT_EQ(rig.serviceStarts(), 1);
  EXPECT_EQ(rig.routeToService(), ConnectRig::kTunnelLink);
  EXPECT_TRUE(rig.pings()) << rig.diagnostics();
  EXPECT_FALSE(shown(rig, VpnDisplayState::disconnected, mark)) << rig.displayTrail();
  if (GetParam() == ConnectRig::Provider::ssh) {
    // The service heard of the outage, then of its end (again when the
    // reopened stream's configuration restarts the session), and took each.
    std::vector<std::string> states, answers;
    for (const auto& e : rig.tap().entries()) {
      if (e.at < droppedAt) continue;
      if (e.what == "call sshStreamState" && (states.empty() || states.back() != e.detail)) states.push_back(e.detail);
      if (e.what == "answer sshStreamState" && e.detail != "ok") answers.push_back(e.detail);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"state=disconnected", "state=connected"})) << rig.diagnostics();
    EXPECT_EQ(answers, std::vector<std::string>{}) << rig.diagnostics();
  }

  ASSERT_EQ(rig.userDisconnect(), std::optional<bool>(true)) << rig.diagnostics();
  ASSERT_TRUE(rig.waitFor([&] { return rig.display() == VpnDisplayState::disconnected; })) << rig.diagnostics();
  EXPECT_EQ(rig.waitServiceExit(), std::optional<int>(0)) << rig.diagnostics();
}

// The plug-in's counters reach the traffic totals the user sees: a ping through
// the tunnel makes both directions grow by at least its packets.
TEST_P(ConnectEndToEnd, TrafficTotalsGrowWithTrafficThroughTheTunnel) {
  auto& rig = *rig_;
  auto& traffic = orbelan::connection::TrafficStatsManager::instance();
  ASSERT_EQ(rig.userConnect(), std::optional<bool>(true)) << rig.diagnostics();
  ASSERT_TRUE(rig.waitFor([&] { return rig.display() == VpnDisplayState::connected; })) << rig.diagnostics();
  const auto statsAfter = [&](SteadyTime from) {
    size_t count = 0;
    for (const auto& e : rig.tap().entries())
      count += e.at >= from && e.channel == yarv::grpcStreamChannelName() && e.what == "event updateTrafficStats";
    return count;
  };
  // Counted from a sample taken after this mark on, so the ping is all new. The tap
  // sees an event before the application handles it: once a second one passed it,
  // the first (which may carry everything since the connect) is in the totals.
  const auto mark = std::chrono::steady_clock::now();
  ASSERT_TRUE(rig.waitFor([&] { return statsAfter(mark) >= 2; }, 10s)) << rig.diagnostics();
  const double sent = traffic.sentSessionBytes();
  const double received = traffic.receivedSessionBytes();
  const auto pinged = std::chrono::steady_clock::now();

  ASSERT_TRUE(rig.pings()) << rig.diagnostics();
  // Three echo requests and three replies of 84 bytes each.
  const bool grew = rig.waitFor(
      [&] { return traffic.sentSessionBytes() >= sent + 252 && traffic.receivedSessionBytes() >= received + 252; },
      10s);
  EXPECT_TRUE(grew) << "sent " << sent << " -> " << traffic.sentSessionBytes() << ", received " << received << " -> "
                    << traffic.receivedSessionBytes() << "\n"
                    << rig.diagnostics();
  EXPECT_GE(statsAfter(pinged), 1u);
  EXPECT_NE(traffic.uploadTotal.value(), "0.00");
  EXPECT_NE(traffic.downloadTotal.value(), "0.00");

  ASSERT_EQ(rig.userDisconnect(), std::optional<bool>(true)) << rig.diagnostics();
  ASSERT_TRUE(rig.waitFor([&] { return rig.display() == VpnDisplayState::disconnected; })) << rig.diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Providers, ConnectEndToEnd,
                         ::testing::Values(ConnectRig::Provider::wireGuard, ConnectRig::Provider::ssh),
                         [](const auto& info) {
                           return info.param == ConnectRig::Provider::wireGuard ? std::string("WireGuard")
                                                                                : std::string("Ssh");
                         });

// kill -9 of wireguard-go under a connected tunnel: the display leaves
// connected for reconnecting, and the service's retry brings it back without a
// new connect from the client.
TEST(ConnectEndToEndRecovery, KilledWireGuardGoShowsReconnectingThenConnectedAfterTheServiceRetry) {
  ORBELAN_REQUIRE_ROOT();
  ConnectRig rig(ConnectRig::Provider::wireGuard);
  ASSERT_EQ(rig.setupError(), "");
  const std::string before = rig.networkDump();
  ASSERT_EQ(rig.userConnect(), std::optional<bool>(true)) << rig.diagnostics();
  ASSERT_TRUE(rig.waitFor([&] { return rig.display() == VpnDisplayState::connected; })) << rig.diagnostics();
  ASSERT_TRUE(rig.pings()) << rig.diagnostics();

  const std::string children =
      runCommand({"pgrep", "-P", std::to_string(rig.servicePid()), "-x", "wireguard-go"}).output;
  const pid_t child = pid_t(std::atoi(children.c_str()));
  ASSERT_GT(child, 0) << children << rig.diagnostics();
  const size_t mark = rig.displayHistory().size();
  const auto killedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(child, SIGKILL), 0);

  ASSERT_TRUE(rig.waitFor([&] { return shown(rig, VpnDisplayState::reconnecting, mark); }, 30s))
      << rig.diagnostics();
  ASSERT_TRUE(rig.waitFor([&] { return rig.display() == VpnDisplayState::connected; }, 40s)) << rig.diagnostics();
  // The service's own stages carried it: lost, retrying, up again.
  std::vector<std::string> stages;
  for (const auto& e : rig.tap().entries())
    if (e.at >= killedAt && e.channel == yarv::wgstageChannelName()) stages.push_back(e.what);
  EXPECT_EQ(stages, (std::vector<std::string>{"event no_connection", "event reconnect", "event connected"}))
      << rig.diagnostics();
  EXPECT_EQ(rig.wgKeysRequested().size(), 1u) << "the client fetched again" << rig.diagnostics();
  EXPECT_EQ(rig.serviceStarts(), 1);
  EXPECT_EQ(rig.routeToService(), ConnectRig::kTunnelLink);
  EXPECT_TRUE(rig.pings()) << rig.diagnostics();

  ASSERT_EQ(rig.userDisconnect(), std::optional<bool>(true)) << rig.diagnostics();
  ASSERT_TRUE(rig.waitFor([&] { return rig.display() == VpnDisplayState::disconnected; })) << rig.diagnostics();
  EXPECT_EQ(rig.waitServiceExit(), std::optional<int>(0)) << rig.diagnostics();
  EXPECT_EQ(rig.networkDump(), before);
  EXPECT_EQ(rig.resolverLeftovers(), "");
}

}  // namespace
}  // namespace testsupport::e2e
