// The connection state machine on virtual time through the fake VPN service:
// display derivation, native stage input, the connect attempt's timers and the
// fallback that finishes a timed-out attempt whose stop never completes.
#include <gtest/gtest.h>

#include <functional>

#include "app/kit/locator.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"

namespace connection {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeVpnService;
using D = VpnDisplayState;
using L = VpnTunnelState;
using I = UserIntent;
using FakePluginOutcome = testsupport::FakePlugin::Outcome;

// Tests feed the state machine the inputs it gets in use: user starts and stops, native tunnel
// stages, session readiness and stream events. They then read lifecycle, intent, flags and the
// display derived from them. The loop is declared before the rig, so the rig is destroyed first
// and its timers and coroutines never outlive the loop they run on. The members are public because
// the script functions in the stage table work on the fixture from outside.
class StateMachineTest : public ::testing::Test {
 public:
  FakeVpnService& vpn() { return *rig.vpn; }
  VpnConnectionController& controller() { return *rig.controller; }
  D display() { return controller().vpnDisplayState.value(); }

  void userStart() { loop.run(vpn().start({.isReconnect = false, .userIntent = true})); }
  // A first connect that came up, with the network and node it shows.
  void connectFirst() {
    userStart();
    VpnConnectionController::setNetwork(controller().connectedNetwork, testsupport::VpnRig::network("n1"));
    VpnConnectionController::setNode(controller().connectedServer, testsupport::VpnRig::node("a"));
    vpn().onVpnStageChanged(L::connected);
    vpn().markSessionReady("grpc_action_connect_windows");
    ASSERT_EQ(display(), D::connected);
    ASSERT_GT(vpn().connectedAtMs().value(), 0);
  }
  bool connectedShown() { return controller().connectedNetwork.value().has_value(); }

  testsupport::VirtualLoop loop;
  testsupport::VpnRig rig;
};

// ---- display derivation ----

struct DerivationCase {
  // Describes one combination of inputs and the display and log reason it must give. The flags are
  // reached through the normal inputs, not set directly.
  const char* name;
  L lifecycle;
  I intent;
  bool retrying;
  bool stream;
  bool unhealthy;
  D expected;
  const char* reason;
};

// The user's disconnect comes first and hides every flag. After that a retry during a stream
// reconnect beats unhealthy, unhealthy beats a plain retry, and a plain retry beats the lifecycle.
// With no flag set, the lifecycle alone gives the display.
TEST_F(StateMachineTest, DisplayDerivesFromLifecycleIntentAndFlagsInOrder) {
  const DerivationCase cases[] = {
      {"all three flags", L::connected, I::userConnect, true, true, true, D::reconnecting, "retrying_priority"},
      {"unhealthy beats plain retrying", L::connected, I::userConnect, true, false, true, D::unhealthy,
       "unhealthy_priority"},
      {"unhealthy alone", L::disconnected, I::userConnect, false, false, true, D::unhealthy, "unhealthy_priority"},
      {"retrying alone", L::connecting, I::userConnect, true, false, false, D::reconnecting, "retrying_priority"},
      {"user stop ignores the flags", L::disconnecting, I::userDisconnect, true, false, true, D::disconnecting,
       "lifecycle_VpnTunnelState.disconnecting"},
      {"plain lifecycle", L::connected, I::userConnect, false, false, false, D::connected,
       "lifecycle_VpnTunnelState.connected"},
      {"idle", L::idle, I::none, false, false, false, D::idle, "lifecycle_VpnTunnelState.idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A rig for each case, so flags from one combination cannot leak into the next.
    testsupport::VpnRig fresh;
    FakeVpnService& m = *fresh.vpn;
    // The flags are raised from a connected state wanted by the user, because stream failures
    // before a connection and unhealthy marks after a user disconnect are ignored.
    m.updateIntent(I::userConnect);
    m.updateLifecycle(L::connected);
    if (c.stream) m.onGrpcStreamReconnecting("unavailable");
    if (!c.retrying) m.finishAutomaticReconnect("test");
    // A stream reconnect already sets the retrying flag, so a retry is begun by hand only in cases
    // without one.
    if (c.retrying && !c.stream) m.beginAutomaticReconnect("test");
    if (c.unhealthy) m.markConnectionUnhealthy();
    // The case's own lifecycle and intent go in last. Set earlier, an intent of userDisconnect
    // would make the machine refuse the inputs above.
    m.updateLifecycle(c.lifecycle);
    m.updateIntent(c.intent);
    // Confirms that the inputs produced the wanted flags, so a failure below lies in the
    // derivation and not in the setup.
    ASSERT_EQ(m.retrying(), c.retrying);
    ASSERT_EQ(m.grpcStreamReconnect(), c.stream);
    ASSERT_EQ(m.unhealthy(), c.unhealthy);

    // Start from another display so the refresh under test must change it.
    const D other = c.expected == D::disconnected ? D::connecting : D::disconnected;
    m.setDisplayDirectly(other);
    fresh.lines.clear();
    m.refreshVpnDisplayState();
    EXPECT_EQ(fresh.controller->vpnDisplayState.value(), c.expected);
    const std::string line = "vpn.state|display " + vpnDisplayStateText(other) + " -> " +
                             vpnDisplayStateText(c.expected) + " reason=" + c.reason +
                             " lifecycle=" + vpnTunnelStateText(c.lifecycle) + " intent=" + userIntentText(c.intent) +
                             " retrying=" + (c.retrying ? "true" : "false") + " sessionReady=false unhealthy=" +
                             (c.unhealthy ? "true" : "false") + " unhealthyRecovery=false grpcStreamReconnect=" +
                             (c.stream ? "true" : "false");
    // Comparing the whole list also proves that a change of display writes one line and nothing
    // else.
    EXPECT_EQ(fresh.lines, std::vector<std::string>{line});

    fresh.lines.clear();
    m.refreshVpnDisplayState();
    EXPECT_TRUE(fresh.lines.empty()) << "no line when the display stays";
  }
}

// ---- stage input ----

struct StageCase {
  // The name doubles as the generated test's name, so it must be unique and made only of letters,
  // digits or underscores.
  const char* name;
  std::function<void(StateMachineTest&)> script;
  L lifecycle;
  D display;
  I intent;
  bool connectedTime;
  bool connectedShown;
};

// Gives each script its own fixture, and so a fresh rig and clock.
class StageInputTest : public StateMachineTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(StageInputTest, EndsAsExpected) {
  const StageCase& c = GetParam();
  c.script(*this);
  EXPECT_EQ(vpn().lifecycle(), c.lifecycle);
  EXPECT_EQ(display(), c.display);
  EXPECT_EQ(vpn().intent(), c.intent);
  // Only whether a connection time exists is compared, since 0 stands for none and the actual
  // value depends on the clock.
  EXPECT_EQ(vpn().connectedAtMs().value() > 0, c.connectedTime);
  EXPECT_EQ(connectedShown(), c.connectedShown);
}

using StageAnswer = FakePluginOutcome;
// Declared ahead of the table, whose scripts call it, and defined after it.
void answerStage(StateMachineTest& t, StageAnswer answer);

// The same native stage can mean different things depending on intent, on whether a connection was
// already established and on a running recovery. The cases therefore come in contrasting groups,
// and each checks what was kept as well as what changed.
const StageCase kStageCases[] = {
    {"DropOfEstablishedTunnelReconnects",
     [](StateMachineTest& t) {
       // The connection had been up, so a drop is something to recover from: the intent, the
       // connection time and the shown network all stay, and the display turns to reconnecting.
       t.connectFirst();
       t.vpn().onVpnStageChanged(L::disconnected);
     },
     L::disconnected, D::reconnecting, I::userConnect, true, true},
    {"DropInFirstConnectEndsIt",
     [](StateMachineTest& t) {
       // The same drop before the first connection came up ends the attempt, and the intent falls
       // back to none.
       t.userStart();
       t.vpn().onVpnStageChanged(L::disconnected);
     },
     L::disconnected, D::disconnected, I::none, false, false},
    {"DropInFirstConnectKeptDuringReadinessRebuild",
     [](StateMachineTest& t) {
       t.userStart();
       // While a readiness rebuild is pending, the tunnel going down is expected, so both stages
       // are passed over and the attempt stays at connecting.
       t.vpn().readinessRebuildPending = true;
       t.vpn().onVpnStageChanged(L::disconnecting);
       t.vpn().onVpnStageChanged(L::disconnected);
     },
     L::connecting, D::connecting, I::userConnect, false, false},
    {"StagesHeldDuringUnhealthyRecovery",
     [](StateMachineTest& t) {
       t.connectFirst();
       // The recovery takes the tunnel down and up itself. None of the three stages reaches the
       // lifecycle, which stays at connected while the display shows unhealthy.
       t.vpn().beginUnhealthyTunnelRecovery();
       t.vpn().onVpnStageChanged(L::disconnecting);
       t.vpn().onVpnStageChanged(L::disconnected);
       t.vpn().onVpnStageChanged(L::connecting);
     },
     L::connected, D::unhealthy, I::userConnect, true, true},
    {"ConnectedIgnoredAfterUserDisconnect",
     [](StateMachineTest& t) {
       t.userStart();
       // With the stop held, the disconnect is still under way when the late connected stage
       // arrives. The intent has already changed, so that stage is ignored and the lifecycle
       // remains where the start left it.
       t.vpn().stopAnswer = FakeVpnService::Answer::held;
       t.vpn().stop({.isReconnect = false, .userIntent = true});
       t.vpn().onVpnStageChanged(L::connected);
     },
     L::connecting, D::disconnecting, I::userDisconnect, false, false},
    {"StagesIgnoredAfterCompletedUserStop",
     [](StateMachineTest& t) {
       t.connectFirst();
       // This stop runs to its end, which clears the connection time and the shown network. The
       // intent stays at userDisconnect, and stray stages afterwards cannot revive the display.
       t.loop.run(t.vpn().stop({.isReconnect = false, .userIntent = true}));
       t.vpn().onVpnStageChanged(L::connecting);
       t.vpn().onVpnStageChanged(L::disconnecting);
     },
     L::disconnected, D::disconnected, I::userDisconnect, false, false},
    {"ConnectedWhileStreamReconnectsOnEstablishedConnection",
     [](StateMachineTest& t) {
       t.connectFirst();
       // A connected tunnel does not prove that the stream is back, so the display keeps
       // reconnecting until the stream reports its own recovery.
       t.vpn().onGrpcStreamReconnecting("unavailable");
       t.vpn().onVpnStageChanged(L::connected);
     },
     L::connected, D::reconnecting, I::userConnect, true, true},
    {"ReconnectStartComingUpWhileStreamReconnects",
     [](StateMachineTest& t) {
       t.connectFirst();
       t.vpn().onGrpcStreamReconnecting("unavailable");
       // Here the tunnel really falls and a reconnect start brings it up again, yet the stream is
       // still missing and the display stays at reconnecting.
       t.vpn().onVpnStageChanged(L::disconnected);
       t.loop.run(t.vpn().start({.isReconnect = true, .userIntent = false}));
       t.vpn().onVpnStageChanged(L::connected);
     },
     L::connected, D::reconnecting, I::userConnect, true, true},
    {"StreamFailureBeforeAnyConnectionIsIgnored",
     [](StateMachineTest& t) {
       // Nothing was established that could be reconnected, so the failure sets no retry flag and
       // the first connect goes on.
       t.userStart();
       t.vpn().onGrpcStreamReconnecting("unavailable");
     },
     L::connecting, D::connecting, I::userConnect, false, false},
    {"DeferredHealthyClearAppliedByNextConnected",
     [](StateMachineTest& t) {
       t.connectFirst();
       // The healthy signal comes while the tunnel is down, so it is only remembered and the
       // display stays unhealthy. The next connected stage applies it.
       t.vpn().beginUnhealthyTunnelRecovery();
       t.vpn().onVpnStageChanged(L::disconnected);
       // The rebuild starts again; healthy arrives while the tunnel is down.
       t.loop.run(t.vpn().start({.isReconnect = true, .userIntent = false}));
       t.vpn().clearConnectionUnhealthyState();
       EXPECT_EQ(t.display(), D::unhealthy);
       EXPECT_TRUE(t.vpn().deferredHealthyClear());
       t.vpn().onVpnStageChanged(L::connected);
     },
     L::connected, D::connected, I::userConnect, true, true},
    {"StreamRecoveredWithTunnelConnected",
     [](StateMachineTest& t) {
       t.connectFirst();
       // Recovery of the stream makes the machine ask the native side for its stage. The answer
       // "connected" ends the retry.
       t.vpn().onGrpcStreamReconnecting("unavailable");
       answerStage(t, uiengine::Value(std::string("connected")));
     },
     L::connected, D::connected, I::userConnect, true, true},
    {"StreamRecoveredWithTunnelNotConnected",
     [](StateMachineTest& t) {
       t.connectFirst();
       t.vpn().onGrpcStreamReconnecting("unavailable");
       // The stream flag is cleared but the retry stays, because the tunnel is not reported as
       // connected. That alone keeps the display at reconnecting.
       answerStage(t, uiengine::Value(std::string("reconnect")));
       EXPECT_TRUE(t.rig.logged("vpn.reconnect|grpc recovered but native tunnel not connected yet reason=stage="
                                "VpnStage.reconnect lifecycle=VpnTunnelState.connected intent=UserIntent.userConnect "
                                "retrying=true sessionReady=false tunnelConnected=true unhealthy=false "
                                "unhealthyRecovery=false grpcStreamReconnect=false display=VpnDisplayState.reconnecting"));
     },
     L::connected, D::reconnecting, I::userConnect, true, true},
    {"StreamRecoveredWithFailingStageQuery",
     [](StateMachineTest& t) {
       t.connectFirst();
       t.vpn().onGrpcStreamReconnecting("unavailable");
       // A failing stage query is logged once and goes no further. Without an answer the retry is
       // not ended.
       answerStage(t, uiengine::PlatformError{"UNAVAILABLE", "plug-in gone", {}});
       EXPECT_EQ(t.rig.countLines("vpn.reconnect|sync stage after grpc recovered failed: UNAVAILABLE: plug-in gone"),
                 1u);
     },
     L::connected, D::reconnecting, I::userConnect, true, true},
};

void answerStage(StateMachineTest& t, StageAnswer answer) {
  // The reply has to be in place before the recovery is reported, since that is what triggers the
  // query; the drain then delivers the answer.
  t.rig.wgcontrol.setReply("stage", std::move(answer));
  t.vpn().onGrpcStreamRecovered();
  t.loop.drain();
  EXPECT_EQ(t.rig.wgcontrol.callCount("stage"), 1u);
}

// Test names come from the table, so a failing script can be picked out and run by name.
INSTANTIATE_TEST_SUITE_P(Scripts, StageInputTest, ::testing::ValuesIn(kStageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The two signals can arrive in either order, but they do not weigh the same. Session readiness
// alone is recorded and leaves the machine connecting, while the connected stage alone is enough
// for the display to show connected.
TEST_F(StateMachineTest, ConnectedStageCompletesWithoutSessionAndSessionFirstWaitsForIt) {
  userStart();
  vpn().markSessionReady("setUp");
  EXPECT_EQ(vpn().lifecycle(), L::connecting);
  EXPECT_TRUE(rig.logged("vpn.state|sessionReady recorded, waiting for tunnel connected reason=setUp lifecycle="
                         "VpnTunnelState.connecting intent=UserIntent.userConnect retrying=false sessionReady=true "
                         "tunnelConnected=false unhealthy=false unhealthyRecovery=false grpcStreamReconnect=false "
                         "display=VpnDisplayState.connecting"));
  vpn().onVpnStageChanged(L::connected);
  EXPECT_EQ(display(), D::connected);

  // A second rig takes the opposite path, with the tunnel up and no session reported.
  testsupport::VpnRig other;
  loop.run(other.vpn->start({.isReconnect = false, .userIntent = true}));
  other.vpn->onVpnStageChanged(L::connected);
  EXPECT_FALSE(other.vpn->sessionReady());
  EXPECT_EQ(other.controller->vpnDisplayState.value(), D::connected);
}

// With the session preserved, a user stop and a new start count as one connection, so the time
// shown to the user does not restart.
TEST_F(StateMachineTest, PreservedSessionKeepsConnectionTimeAcrossUserStopUntilEnded) {
  connectFirst();
  const int64_t since = vpn().connectedAtMs().value();
  vpn().setPreserveSession(true);
  // Moves the clock, so a connection time taken afresh at the second connect would differ from the
  // saved one.
  loop.advance(5s);
  loop.run(vpn().stop({.isReconnect = false, .userIntent = true}));
  EXPECT_EQ(display(), D::disconnected);
  EXPECT_EQ(vpn().connectedAtMs().value(), since);
  userStart();
  vpn().onVpnStageChanged(L::connected);
  EXPECT_EQ(vpn().connectedAtMs().value(), since);

  // Ending the preserved session is what finally resets the connection time to 0.
  controller().endPreservedNodeSwitchSession();
  EXPECT_FALSE(vpn().preserveSession());
  EXPECT_EQ(vpn().connectedAtMs().value(), 0);
}

// Late events from the old connection must not raise flags or move the display while the user's
// stop is still running.
TEST_F(StateMachineTest, InputsAfterUserDisconnectAreRefused) {
  connectFirst();
  // Keeps the stop from completing, so the display is still at disconnecting when the late inputs
  // come.
  vpn().stopAnswer = FakeVpnService::Answer::held;
  vpn().stop({.isReconnect = false, .userIntent = true});
  rig.lines.clear();
  vpn().markSessionReady("setUp");
  vpn().markConnectionUnhealthy();
  vpn().beginUnhealthyTunnelRecovery();
  vpn().onGrpcStreamReconnecting("unavailable");
  EXPECT_FALSE(vpn().unhealthy());
  EXPECT_FALSE(vpn().retrying());
  EXPECT_FALSE(vpn().canApplyNativeSessionStats());
  EXPECT_FALSE(vpn().canAcceptRemoteConfigEvents());
  EXPECT_EQ(display(), D::disconnecting);
  EXPECT_EQ(rig.countLines("ignore markSessionReady after user disconnect"), 1u);
  EXPECT_TRUE(rig.logged("vpn.unhealthy|ignore markConnectionUnhealthy disposed=false intent=UserIntent.userDisconnect"));
}

// ---- the connect attempt ----

TEST_F(StateMachineTest, AttemptGivesUpAt30sReleasingLocksAndStoppingWithoutIntent) {
  // Set by hand so that the release at the timeout can be seen.
  controller().isConnectionActionInProgress.set(true);
  userStart();
  loop.advance(29'999ms);
  EXPECT_TRUE(vpn().stops.empty());
  EXPECT_TRUE(controller().isConnectionActionInProgress.value());
  loop.advance(1ms);
  EXPECT_FALSE(controller().isConnectionActionInProgress.value());
  EXPECT_EQ(rig.countLines("vpn.action|release connection action locks reason=connect_timeout"), 1u);
  EXPECT_EQ(rig.toasts.texts(), std::vector<QString>{"connectionVpnError/connection.error.toast"});
  ASSERT_EQ(vpn().stops.size(), 1u);
  // The stop was asked for by the timer, so its request is not marked as the user's, even though
  // the machine's intent ends at userDisconnect.
  EXPECT_FALSE(vpn().stops[0].userIntent);
  // The stop completed at once: the user stop ends disconnected.
  EXPECT_EQ(vpn().intent(), I::userDisconnect);
  EXPECT_EQ(display(), D::disconnected);
  EXPECT_FALSE(vpn().disconnectFallbackArmed());
}

// A tunnel that came up without a session earns a single extension of 10 s. At 30 s the
// configuration is requested once instead of giving up, and at 30 + 10 = 40 s the attempt is
// stopped.
TEST_F(StateMachineTest, TunnelUpWithoutSessionGetsOneExtensionThenGivesUpAt40s) {
  userStart();
  vpn().onVpnStageChanged(L::connected);
  vpn().onVpnStageChanged(L::connecting);  // native side back to connecting, session still missing
  loop.advance(30s);
  EXPECT_TRUE(vpn().stops.empty());
  EXPECT_EQ(vpn().configRequestCount(), 1);
  loop.advance(9'999ms);
  EXPECT_TRUE(vpn().stops.empty());
  loop.advance(1ms);
  EXPECT_EQ(vpn().stops.size(), 1u);
}

// Both signals have been seen, so the timeout finds a working connection. The later step back to
// connecting must not cause a stop or a toast, even after twice the time limit.
TEST_F(StateMachineTest, TimeoutWithSessionAndTunnelDoesNothing) {
  userStart();
  vpn().onVpnStageChanged(L::connected);
  vpn().markSessionReady("grpc_action_connect_windows");
  vpn().onVpnStageChanged(L::connecting);
  loop.advance(60s);
  EXPECT_TRUE(vpn().stops.empty());
  EXPECT_TRUE(rig.toasts.toasts.empty());
}

// A second start replaces the first attempt. At 10 + 20 = 30 s the first timer would be due and
// must do nothing; at 40 s the second attempt has had its own 30 s and gives up.
TEST_F(StateMachineTest, OnlyTheNewestAttemptTimesOut) {
  userStart();
  loop.advance(10s);
  userStart();
  loop.advance(20s);
  EXPECT_TRUE(vpn().stops.empty()) << "the first attempt's timer is stale";
  loop.advance(10s);
  EXPECT_EQ(vpn().stops.size(), 1u);
}

// ---- the fallback after a give-up whose stop does not complete ----

TEST_F(StateMachineTest, GiveUpWhoseStopHangsOrFailsEndsDisconnected3sLater) {
  for (auto answer : {FakeVpnService::Answer::held, FakeVpnService::Answer::exception}) {
    SCOPED_TRACE(answer == FakeVpnService::Answer::held ? "hangs" : "fails");
    testsupport::VpnRig fresh;
    FakeVpnService& m = *fresh.vpn;
    m.stopAnswer = answer;
    loop.run(m.start({.isReconnect = false, .userIntent = true}));
    loop.advance(30s);
    ASSERT_EQ(m.stops.size(), 1u);
    EXPECT_EQ(fresh.controller->vpnDisplayState.value(), D::disconnecting);
    // The 3 s run from the give-up, so the fallback is due at 30 + 3 = 33 s.
    EXPECT_TRUE(m.disconnectFallbackArmed());
    loop.advance(2'999ms);
    EXPECT_EQ(fresh.controller->vpnDisplayState.value(), D::disconnecting);
    loop.advance(1ms);
    EXPECT_EQ(fresh.controller->vpnDisplayState.value(), D::disconnected);
    EXPECT_EQ(m.lifecycle(), L::disconnected);
    // An intent of none is the mark of the fallback; a stop that completes by itself leaves
    // userDisconnect.
    EXPECT_EQ(m.intent(), I::none);
    EXPECT_TRUE(m.userStopCompleted());

    // A connect is accepted again.
    fresh.controller->isConnectCooldownActive.set(false);
    EXPECT_FALSE(VpnDisplayStateX::isBusy(fresh.controller->vpnDisplayState.value()));
  }
}

// The give-up at 30 s arms a fallback for 33 s, but the user starts again at 31 s. Two seconds
// later it falls due and must not pull the new attempt down to disconnected.
TEST_F(StateMachineTest, FallbackLeavesANewerAttemptAlone) {
  vpn().stopAnswer = FakeVpnService::Answer::held;
  userStart();
  loop.advance(30s);
  // Proves that the first stop is still hanging, which is the condition under which the fallback
  // would act.
  ASSERT_EQ(vpn().heldStops(), 1u);
  loop.advance(1s);
  vpn().stopAnswer = FakeVpnService::Answer::value;
  userStart();
  loop.advance(2s);
  EXPECT_EQ(display(), D::connecting);
  EXPECT_EQ(vpn().intent(), I::userConnect);
  EXPECT_EQ(vpn().lifecycle(), L::connecting);
}

// A stop that completes within the 3 s disarms the fallback, so the end state is the normal one.
TEST_F(StateMachineTest, CompletingStopLeavesTheFallbackNothingToDo) {
  vpn().stopAnswer = FakeVpnService::Answer::held;
  userStart();
  loop.advance(30s);
  // Fails if no stop was being held, which would mean the attempt had not given up.
  ASSERT_TRUE(vpn().releaseStop());
  loop.drain();
  EXPECT_EQ(display(), D::disconnected);
  EXPECT_EQ(vpn().intent(), I::userDisconnect);
  EXPECT_FALSE(vpn().disconnectFallbackArmed());
  rig.lines.clear();
  // Goes well past the 3 s delay. A fallback that still ran would change the intent to none or
  // write a log line, and both are checked.
  loop.advance(5s);
  EXPECT_EQ(vpn().intent(), I::userDisconnect) << "the fallback did not run";
  EXPECT_TRUE(rig.lines.empty());
}

}  // namespace
}  // namespace connection
