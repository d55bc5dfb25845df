// The stage watcher over the tunnel plug-in's fake "wgcontrol" and "wgstage":
// initialisation, filtering of ignored and repeated codes, a second start, and
// the way from a stage code to the display state.
#include <gtest/gtest.h>

#include "tests/support/connection/mapping_stage_monitor.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"

namespace connection {
namespace {

using uiengine::Value;

class StageMonitorTest : public ::testing::Test {
 protected:
  // The event is only handled once the loop has run, so draining here lets a test check the
  // outcome straight after the call.
  void sendStage(const char* code) {
    rig.wgstage.emitEvent(Value(std::string(code)));
    loop.drain();
  }
  void start() { loop.run(monitor.startMonitoring()); }

  // The loop is declared first and therefore destroyed last, after the monitor and the rig that
  // work on it. The monitor comes after the rig because it takes the rig's log and plug-in.
  testsupport::VirtualLoop loop;
  testsupport::VpnRig rig;
  testsupport::MappingStageMonitor monitor{rig.log, &rig.plugin};
};

TEST_F(StageMonitorTest, RepeatedCodeIsHandledOnceEvenWithIgnoredCodesBetween) {
  start();
  ASSERT_EQ(rig.wgcontrol.callCount("initialize"), 1u);
  const Value args = rig.wgcontrol.callsOf("initialize")[0].arguments;
  EXPECT_EQ(*args.map()->find("localizedDescription")->string(), "orbelan_client");
  EXPECT_EQ(*args.map()->find("win32ServiceName")->string(), "orbelan_client");
  EXPECT_TRUE(rig.logged("VPNStageMonitor|启动 VPN 状态监听"));

  loop.run(rig.vpn->start({.isReconnect = false, .userIntent = true}));
  // Seven codes go in and one state comes out. The five in the middle are ignored and do not
  // replace the remembered code, so the final "connected" still counts as a repeat of the first.
  for (const char* code : {"connected", "reasserting", "authenticating", "prepare", "exiting", "invalid", "connected"})
    sendStage(code);
  EXPECT_EQ(monitor.sent, std::vector<VpnTunnelState>{VpnTunnelState::connected});
  EXPECT_EQ(monitor.afterHandling, 1);
  EXPECT_EQ(rig.countLines("vpn.port|onVpnStageChanged newState=VpnTunnelState.connected"), 1u);
  EXPECT_TRUE(rig.logged("VPNStageMonitor|stage changed stage=connected"));
  EXPECT_TRUE(rig.logged("VPNStageMonitor|lifecycle changed value=VpnTunnelState.connected"));
  EXPECT_EQ(rig.controller->vpnDisplayState.value(), VpnDisplayState::connected);

  sendStage("disconnected");
  sendStage("connected");
  // One state from before plus "disconnected" and "connected" makes three: a different handled
  // code in between makes "connected" count as new again.
  EXPECT_EQ(monitor.sent.size(), 3u) << "a code equal to the last handled one only is dropped";
}

TEST_F(StageMonitorTest, SecondStartReplacesTheSubscription) {
  start();
  start();
  EXPECT_EQ(rig.wgcontrol.callCount("initialize"), 2u);
  sendStage("connecting");
  sendStage("disconnecting");
  // With two live subscriptions each of the two events would arrive twice and the count would be
  // 4.
  EXPECT_EQ(monitor.received, 2) << "one subscription, not two";
  EXPECT_EQ(monitor.sent, (std::vector<VpnTunnelState>{VpnTunnelState::connecting, VpnTunnelState::disconnecting}));
  EXPECT_TRUE(rig.wgstage.listening());
}

TEST_F(StageMonitorTest, FailingInitialisationStillSubscribes) {
  for (testsupport::FakePlugin::Outcome refusal :
       {testsupport::FakePlugin::Outcome(uiengine::PlatformError{"SERVICE", "no such service", {}}),
        testsupport::FakePlugin::Outcome(uiengine::NotImplemented{})}) {
    // Each refusal gets its own rig and watcher, so neither a subscription nor a last code carries
    // over from the previous round.
    testsupport::VpnRig fresh;
    testsupport::MappingStageMonitor watcher{fresh.log, &fresh.plugin};
    fresh.wgcontrol.setReply("initialize", refusal);
    loop.run(watcher.startMonitoring());
    fresh.wgstage.emitEvent(Value(std::string("no_connection")));
    loop.drain();
    // A mapped state proves that the event came through although "initialize" was refused. The
    // watcher keeps the raw code next to it, unmapped.
    EXPECT_EQ(watcher.sent, std::vector<VpnTunnelState>{VpnTunnelState::idle});
    EXPECT_EQ(watcher.lastStageCode(), "no_connection");
  }
}

}  // namespace
}  // namespace connection
