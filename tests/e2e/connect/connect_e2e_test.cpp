// End to end: a user's connect as the button asks for it reaches a real tunnel
// (WireGuard to a wireguard-go peer, SSH to the test service node), traffic
// crosses it, and the user's disconnect leaves the namespace as it was; a
// killed wireguard-go shows reconnecting until the service's retry brings the
// tunnel back.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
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
