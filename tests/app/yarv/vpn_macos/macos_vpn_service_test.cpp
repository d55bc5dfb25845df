// The macOS VPN service's start on virtual time: what it prepares before the
// hand-over this application does not have, how the failure is reported (the
// extension guide or a toast), and the start of a reconnect.
#include <gtest/gtest.h>

#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/yarv/vpn_macos/macos_vpn_service.h"
#include "tests/app/yarv/vpn_macos/macos_stage_harness.h"

namespace {

using connection::UserIntent;
using connection::VpnTunnelState;
using uiengine::Value;

// Runs yarv::MacOSVpnService on a virtual loop against recording doubles. The fixture hands the
// rig's controller, network, traffic counters and plug-in channel to the service. Each test then
// calls a service operation and lets the loop finish it without real waiting. Outcomes are read
// from the rig's log, its toasts and the recorded channel calls, and from two hooks that count
// listener registrations and collect stored keys. These side effects matter because a failed start
// and a cancelled start both return false.
class MacOSVpnServiceTest : public ::testing::Test {
 protected:
  MacOSVpnServiceTest() {
    yarv::MacOSVpnServiceDeps deps;
    deps.machine.controller = rig.controller;
    deps.machine.network = rig.virtualNetwork;
    deps.machine.traffic = &rig.traffic;
    deps.machine.plugin = &rig.plugin;
    deps.machine.log = rig.log;
    deps.native = native;
    deps.addGrpcStreamListener = [this](yarv::TunnelPluginChannel& channel) -> kit::Task<void> {
      // Adds 1 for the rig's own channel and 100 for a different one, so an expected total of 1
      // proves both a single call and the right channel.
      listenersAdded += &channel == &rig.plugin ? 1 : 100;
      co_return;
    };
    deps.storeGrpcPubKey = [this](const std::string& key) { storedKeys.push_back(key); };
    service = std::make_shared<yarv::MacOSVpnService>(std::move(deps));
  }

  std::vector<QString> toastTexts() const {
    std::vector<QString> out;
    for (const auto& t : rig.toasts.toasts) out.push_back(t.message);
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the loop exists before the rig
  // and the service and outlives both.
  testsupport::VirtualLoop loop;
  testsupport::VpnRig rig;
  // The service shares this object, so a test can change the scripted answers after the service
  // has been built.
  std::shared_ptr<macostest::ScriptedNative> native = std::make_shared<macostest::ScriptedNative>();
  std::shared_ptr<yarv::MacOSVpnService> service;
  int listenersAdded = 0;
  std::vector<std::string> storedKeys;
};

TEST_F(MacOSVpnServiceTest, AUserStartPreparesTheRequestThenFailsWithAToast) {
  const auto started = loop.run(service->start({.isReconnect = false, .userIntent = true}));
  ASSERT_TRUE(started.has_value());
  EXPECT_FALSE(*started);

  const auto init = rig.wgcontrol.callsOf("initialize");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(*init[0].arguments.map()->find("win32ServiceName")->string(), "Pellowind");
  EXPECT_EQ(listenersAdded, 1);
  // Only the lengths are pinned. The next check demands exactly one stored value, equal to the
  // public key, so the private key must not reach the hook.
  EXPECT_EQ(rig.virtualNetwork->clientPubKey.size(), 44u);
  EXPECT_EQ(rig.virtualNetwork->clientPrivateKey.size(), 44u);
  EXPECT_EQ(storedKeys, std::vector<std::string>{rig.virtualNetwork->clientPubKey});

  EXPECT_TRUE(rig.logged("MacOSVPN|启动 VPN 连接 (isReconnect=false)"));
  EXPECT_TRUE(rig.logged("MacOSVPN|connect failed: packet tunnel hand-over is not available"));
  EXPECT_EQ(toastTexts(), std::vector<QString>{QStringLiteral("yarvConnectionError")});
  // A failed user start has to leave the service at rest: disconnected, with the user's wish
  // withdrawn and no timeout armed. The reconnect start below keeps its intent instead.
  EXPECT_EQ(service->lifecycle(), VpnTunnelState::disconnected);
  EXPECT_EQ(service->intent(), UserIntent::none);
  EXPECT_FALSE(service->connectTimeoutArmed());
}

TEST_F(MacOSVpnServiceTest, AReconnectStartBeginsAnAutomaticReconnectAndKeepsTheIntent) {
  // The intent, a connected time one minute back and non-zero totals stand for a session that was
  // already up, which is what a reconnect must preserve.
  service->updateIntent(UserIntent::userConnect);
  service->connectedAtMs().set(kit::processClock().wallNowMs() - 60'000);
  rig.traffic.applyTotals(4096, 1024);
  const auto started = loop.run(service->start({.isReconnect = true, .userIntent = false}));
  ASSERT_TRUE(started.has_value());
  EXPECT_FALSE(*started);
  EXPECT_EQ(rig.countLines("begin automatic reconnect reason=macos_service_start_reconnect"), 1u);
  EXPECT_TRUE(rig.logged("MacOSVPN|启动 VPN 连接 (isReconnect=true)"));
  // The start was made with userIntent=false, so the earlier wish has to survive its failure.
  EXPECT_EQ(service->intent(), UserIntent::userConnect);
  EXPECT_EQ(rig.traffic.receivedSessionBytes(), 4096);  // the figures stay for a reconnect
}

TEST_F(MacOSVpnServiceTest, ARefusedInitializeIsTheFailureReported) {
  rig.wgcontrol.setReply("initialize", uiengine::PlatformError{"ERROR", "no extension", {}});
  loop.run(service->start({.isReconnect = false, .userIntent = true}));
  EXPECT_TRUE(rig.logged("MacOSVPN|connect failed: initialize failed: no extension"));
  // Neither hook runs because the start ends at initialize. The successful initialize in the first
  // test reaches both.
  EXPECT_EQ(listenersAdded, 0);
  EXPECT_TRUE(storedKeys.empty());
}

TEST_F(MacOSVpnServiceTest, AStopDuringTheStartEndsItQuietly) {
  // Holding the reply suspends the start inside initialize, which leaves room to change the intent
  // before it resumes.
  rig.wgcontrol.holdReplies("initialize");
  auto starting = service->start({.isReconnect = false, .userIntent = true});
  loop.drain();
  service->updateIntent(UserIntent::userDisconnect);
  // The assertion also proves that a call was really waiting, so the stop did land in the middle
  // of the start.
  ASSERT_TRUE(rig.wgcontrol.answerHeld(Value()));
  const auto started = loop.run(std::move(starting));
  ASSERT_TRUE(started.has_value());
  EXPECT_FALSE(*started);
  // The user asked for this end, so neither a toast nor a failure line may appear.
  EXPECT_TRUE(rig.toasts.toasts.empty());
  EXPECT_EQ(rig.countLines("connect failed"), 0u);
}

TEST_F(MacOSVpnServiceTest, TheConnectionErrorPicksTheGuideOnlyForADisabledExtensionInADiskImage) {
  struct Row {
    const char* name;
    bool diskImage;
    std::optional<yarv::MacOSStartError> error;
    const char* toast;  // without a window the guide becomes this toast
  };
  // The guide needs both the disk image and error code 2. Row three differs from row two only in
  // the disk image, and row four has code 1 instead.
  const Row rows[] = {
      {"no error", true, std::nullopt, "yarvConnectionError"},
      {"disabled, store build", false, yarv::MacOSStartError{"NEVPNErrorDomain", 2, "", ""}, "yarvConnectionError"},
      {"disabled, disk image", true, yarv::MacOSStartError{"NEVPNErrorDomain", 2, "", ""}, "vpnExtensionUnavailable"},
      {"other error, disk image", true, yarv::MacOSStartError{"NEVPNErrorDomain", 1, "timeout", ""},
       "yarvConnectionError"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rig is shared by all rows, so an earlier row's toast would otherwise be counted again.
    rig.toasts.clear();
    native->diskImage = row.diskImage;
    native->startError = row.error;
    service->handleConnectionError();
    EXPECT_EQ(toastTexts(), std::vector<QString>{QString::fromUtf8(row.toast)});
    EXPECT_FALSE(service->extensionGuideShowing());
  }
}

TEST_F(MacOSVpnServiceTest, OtherOperationsDoNothingHere) {
  // The switch completes with a result that carries an error, rather than failing to finish.
  const auto switched = loop.run(service->switchNode(false, "n1", "s1", std::nullopt));
  ASSERT_TRUE(switched.has_value());
  EXPECT_FALSE(switched->ok);
  EXPECT_EQ(switched->error, "invalid_state");
  const auto prepared = loop.run(service->prepareUnhealthyPortReport());
  EXPECT_EQ(prepared, std::optional<bool>(true));

  // Starting from userConnect makes the change to userDisconnect visible, and the stop must still
  // reach the plug-in exactly once.
  service->updateIntent(UserIntent::userConnect);
  loop.run(service->stop({.isReconnect = false, .userIntent = true}));
  EXPECT_EQ(service->intent(), UserIntent::userDisconnect);
  EXPECT_EQ(rig.wgcontrol.callCount("stop"), 1u);
}

}  // namespace
