// The macOS stage watcher on virtual time: what it holds back from the service and
// what it forwards, the cold-start check, the reconnect loop and its pauses, the
// native traffic totals, the tunnel's configuration map, the ways a disconnected
// stage ends, the disabled-extension probe and the dropped-event lines.
#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>

#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "tests/app/yarv/vpn_macos/macos_stage_harness.h"

namespace {

using namespace std::chrono_literals;
using connection::UserIntent;
using connection::VpnDisplayState;
using connection::VpnTunnelState;
using macostest::StageHarness;
using uiengine::Value;
using uiengine::ValueMap;

// ---- hold or forward

struct HoldRow {
  const char* name;
  UserIntent intent;
  // Delivers a connected stage before the row's own stage, so the monitor knows of a session that
  // can drop.
  bool connectedBefore;
  const char* code;
  bool retrying;
  std::optional<kit::Duration> signalAge;  // a stream reconnect signal this long ago
  bool forwarded;
  const char* line;  // "" for none
  // Empty means the display is not checked. The value connected is a marker for "unchanged": it is
  // compared with the display before the stage, not with connected itself.
  std::optional<VpnDisplayState> display;
};

// A drop is held only if a session had connected and the user still wants it. A connecting stage
// is held while a retry runs or a stream signal is recent; the rows put that limit between 29 s
// and 31 s.
TEST(MacOSStageMonitorHold, HoldsDropsOfAConnectedSessionAndForwardsTheRest) {
  const HoldRow rows[] = {
      {"first stage", UserIntent::none, false, "disconnected", false, {}, true, "", {}},
      {"drop before any session", UserIntent::userConnect, false, "disconnected", false, {}, true, "", {}},
      {"drop of a session", UserIntent::userConnect, true, "disconnected", false, {}, false,
       "hold display for connected session drop stage=VpnTunnelState.disconnected", VpnDisplayState::connected},
      {"disconnecting of a session", UserIntent::userConnect, true, "disconnecting", false, {}, false,
       "hold display for connected session drop stage=VpnTunnelState.disconnecting", VpnDisplayState::connected},
      {"drop the user asked for", UserIntent::userDisconnect, true, "disconnected", false, {}, true,
       "cancel reconnect loop reason=authorized_disconnect resetBackoff=true", {}},
      {"session without the wish to stay", UserIntent::none, true, "disconnected", false, {}, true, "", {}},
      {"connecting while a retry runs", UserIntent::userConnect, true, "connecting", true, {}, false,
       "hold reconnecting display stage=VpnTunnelState.connecting", VpnDisplayState::reconnecting},
      {"connecting after a stream signal", UserIntent::userConnect, true, "connecting", false, 29s, false,
       "hold reconnecting display stage=VpnTunnelState.connecting", VpnDisplayState::reconnecting},
      {"connecting after an old stream signal", UserIntent::userConnect, true, "connecting", false, 31s, true, "", {}},
      {"connecting with nothing running", UserIntent::userConnect, true, "connecting", false, {}, true, "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StageHarness h;
    // The wish is set first because a connected stage that arrives after a user's stop counts as
    // stale. The row's own intent follows once the session exists.
    h.vpn->updateIntent(UserIntent::userConnect);
    if (row.connectedBefore) h.stage("connected");
    h.vpn->updateIntent(row.intent);
    if (row.signalAge) {
      // The signal is noted before time moves, so its age is exactly signalAge when the stage
      // arrives.
      h.monitor->noteGrpcReconnectSignal("stream_error");
      h.loop.advance(*row.signalAge);
    }
    if (row.retrying) h.vpn->setRetrying(true);
    // The preparing connected stage was forwarded too, so the list is emptied to count the row's
    // stage alone.
    h.vpn->forwarded.clear();
    const VpnDisplayState before = h.rig.controller->vpnDisplayState.value();
    h.stage(row.code);
    EXPECT_EQ(!h.vpn->forwarded.empty(), row.forwarded);
    // Rows with an empty line make no claim about the log.
    if (row.line[0] != '\0') EXPECT_NE(h.lineWith(row.line), "") << row.line;
    if (row.display) {
      EXPECT_EQ(row.display == VpnDisplayState::connected ? before : *row.display,
                h.rig.controller->vpnDisplayState.value());
    }
  }
}

TEST(MacOSStageMonitorHold, ConnectedIsForwardedAndEndsTheAutomaticReconnect) {
  StageHarness h;
  h.vpn->updateIntent(UserIntent::userConnect);
  // Stands for a reconnect in progress, so the check below shows that the connected stage itself
  // clears it.
  h.vpn->setRetrying(true);
  h.stage("connected");
  EXPECT_EQ(h.vpn->forwarded, std::vector<VpnTunnelState>{VpnTunnelState::connected});
  EXPECT_FALSE(h.vpn->retrying());
  EXPECT_TRUE(h.monitor->hadConnectedSession());
  EXPECT_EQ(h.monitor->stageGeneration(), 1);
}

TEST(MacOSStageMonitorHold, ARepeatedConnectedIsReplayedOnlyWhileTheServiceLostIt) {
  StageHarness h;
  h.vpn->updateIntent(UserIntent::userConnect);
  h.stage("connected");
  // The monitor and the service agree here, so forwarding the repeat would add nothing.
  h.stage("connected");  // the service is connected: a plain repeat
  EXPECT_EQ(h.vpn->forwarded.size(), 1u);

  // Moves only the service's lifecycle back, without a native stage. The next connected is a
  // repeat for the monitor but news for the service, so it is replayed.
  h.vpn->updateLifecycle(VpnTunnelState::connecting);
  h.stage("connected");
  EXPECT_EQ(h.vpn->forwarded.size(), 2u);
  EXPECT_NE(h.lineWith("replay repeated connected stage for lifecycle recovery businessLifecycle=VpnTunnelState.connecting"), "");
  EXPECT_EQ(h.vpn->lifecycle(), VpnTunnelState::connected);

  // The same mismatch without the user's wish is not repaired, so the count stays at 2.
  h.vpn->updateIntent(UserIntent::none);
  h.vpn->updateLifecycle(VpnTunnelState::connecting);
  h.stage("connected");
  EXPECT_EQ(h.vpn->forwarded.size(), 2u);
}

TEST(MacOSStageMonitorHold, IgnoresTheStagesOnTheWay) {
  StageHarness h;
  // These stages must not raise the generation either, because a raised generation makes work
  // begun for an earlier stage stale.
  for (const char* code : {"wait_connection", "authenticating", "prepare", "reasserting"}) h.stage(code);
  EXPECT_TRUE(h.vpn->forwarded.empty());
  EXPECT_EQ(h.monitor->stageGeneration(), 0);
}

// ---- cold start

TEST(MacOSStageMonitorColdStart, EndsTheLogicalSessionOfATunnelThatDiedWithoutAStop) {
  StageHarness h;
  h.stage("disconnected");
  // The check waits 1200 ms after the first disconnected stage, giving a running tunnel time to
  // report itself. One millisecond earlier nothing has ended yet.
  h.loop.advance(1199ms);
  EXPECT_EQ(h.native->sessionEnds, 0);
  h.loop.advance(1ms);
  EXPECT_EQ(h.native->sessionEnds, 1);
  EXPECT_TRUE(h.rig.logged(
      "mac.vpn.session|tunnel died without stopTunnel while app was gone; logical session ended ok=true"));

  // The connecting stage makes the next disconnected a new stage rather than a repeat, so only the
  // once-per-run rule can keep the count at 1.
  h.stage("connecting");
  h.stage("disconnected");  // checked once per run
  h.loop.advance(2s);
  EXPECT_EQ(h.native->sessionEnds, 1);
}

// The session is not ended in two cases: a stored stop reason shows that the tunnel did stop
// properly, or a connected stage arrives before the 1200 ms are over.
TEST(MacOSStageMonitorColdStart, OnlyLogsAStopReasonAndSkipsWhenTheTunnelCameUp) {
  {
    StageHarness h;
    h.native->stopReasons = {yarv::MacOSStopReason{.rawValue = 2, .local = true, .atMs = 1}};
    h.stage("disconnected");
    h.loop.advance(1200ms);
    EXPECT_EQ(h.native->sessionEnds, 0);
    EXPECT_TRUE(h.rig.logged("mac.vpn.session|cold start found native stop reason=2 local=true"));
  }
  {
    StageHarness h;
    h.native->endResult = false;
    h.stage("disconnected");
    h.stage("connected");
    h.loop.advance(1200ms);
    EXPECT_EQ(h.native->sessionEnds, 0);
    // The check counts as done although the connected stage made it needless, so a later drop in
    // the same run does not repeat it.
    EXPECT_TRUE(h.monitor->coldStartChecked());
  }
}

// ---- reconnect loop

// A connected session that drops while the user wants it; the tunnel answers `native`.
void dropConnectedSession(StageHarness& h, const char* native = "disconnected") {
  h.vpn->updateIntent(UserIntent::userConnect);
  // This reply is what the loop reads when a pause ends; it delivers no stage by itself. On
  // disconnected the loop starts the service again, on connecting it waits another pass.
  h.rig.wgcontrol.setReply("stage", Value(native));
  h.stage("connected");
  h.stage("disconnected");
}

constexpr kit::Duration kStopReasonReads{225};  // three 75 ms pauses before the drop is treated

TEST(MacOSReconnectLoop, RestartsAfter800Ms2s5s10s20s30sThenEvery30s) {
  StageHarness h;
  dropConnectedSession(h);
  const kit::MonoTime dropped = h.loop.now();
  EXPECT_FALSE(h.monitor->loopRunning());  // the stop reason is read first
  // Treating the drop takes 225 ms of stop-reason reads, and only then does the loop begin.
  h.loop.advance(kStopReasonReads);
  EXPECT_TRUE(h.monitor->loopRunning());
  EXPECT_EQ(h.rig.controller->vpnDisplayState.value(), VpnDisplayState::reconnecting);
  EXPECT_EQ(h.rig.countLines("begin automatic reconnect reason=system_drop"), 1u);

  // The pauses add up to 97.8 s, the exact moment of the seventh start. A pause that is too long
  // would leave fewer than seven starts.
  h.loop.advance(800ms + 2s + 5s + 10s + 20s + 30s + 30s);
  ASSERT_EQ(h.vpn->startTimes.size(), 7u);
  // The first gap leaves out the 225 ms of reads, so 800 ms counts from the loop's beginning. The
  // later gaps run from start to start.
  std::vector<int64_t> gaps{(h.vpn->startTimes[0] - dropped - kStopReasonReads).count()};
  for (std::size_t i = 1; i < h.vpn->startTimes.size(); ++i)
    gaps.push_back((h.vpn->startTimes[i] - h.vpn->startTimes[i - 1]).count());
  EXPECT_EQ(gaps, (std::vector<int64_t>{800, 2'000, 5'000, 10'000, 20'000, 30'000, 30'000}));
  // Automatic starts must not pass for the user's own, so each one carries isReconnect without
  // userIntent.
  for (const auto& options : h.vpn->starts) {
    EXPECT_TRUE(options.isReconnect);
    EXPECT_FALSE(options.userIntent);
  }
  EXPECT_EQ(h.monitor->reconnectAttempts(), 7);
  const std::string first = h.lineWith("persistent reconnect attempt=1 ");
  // Finding the text at position 0 makes this a prefix check, since the line goes on with a time
  // that varies.
  EXPECT_EQ(first.rfind("mac.vpn.reconnect|persistent reconnect attempt=1 reason=system_drop delayMs=800 "
                        "disconnectedAtMs=",
                        0),
            0u)
      << first;
  EXPECT_NE(h.lineWith("persistent reconnect attempt=7 reason=system_drop delayMs=30000"), "");
}

TEST(MacOSReconnectLoop, StagesOnTheWayAndReadFailuresWaitAnotherPassAtTheSameDelay) {
  StageHarness h;
  dropConnectedSession(h, "connecting");
  // Three passes find the tunnel still connecting. None counts as an attempt, so the pause stays
  // at 800 ms instead of growing to 2 s.
  h.loop.advance(kStopReasonReads + 800ms * 3);
  EXPECT_TRUE(h.vpn->starts.empty());
  EXPECT_EQ(h.monitor->reconnectAttempts(), 0);

  h.rig.wgcontrol.setReply("stage", uiengine::PlatformError{"ERROR", "plug-in gone", {}});
  // A failed read does not end the loop. It is logged and treated like a stage on the way, with
  // the same pause after it.
  h.loop.advance(800ms);
  EXPECT_TRUE(h.rig.logged("mac.vpn.reconnect|reconnect stage read failed: plug-in gone"));
  EXPECT_TRUE(h.vpn->starts.empty());

  h.rig.wgcontrol.setReply("stage", Value("disconnected"));
  // The fifth pass, 4,225 ms after the drop (225 + 5 x 800), is the first to read disconnected and
  // so the first to start the service.
  h.loop.advance(800ms);
  EXPECT_EQ(h.vpn->starts.size(), 1u);
}

TEST(MacOSReconnectLoop, ANativeConnectedEndsTheLoopAsConnected) {
  StageHarness h;
  dropConnectedSession(h);
  // Starts fall 0.8 s and 2.8 s after the loop begins, so the next pass is 5 s away.
  h.loop.advance(kStopReasonReads + 800ms + 2s);
  ASSERT_EQ(h.vpn->starts.size(), 2u);
  h.vpn->forwarded.clear();

  // Only the reply changes and no stage event is sent. The loop has to learn of the connection
  // from its own read and forward connected itself.
  h.rig.wgcontrol.setReply("stage", Value("connected"));
  h.loop.advance(5s);
  EXPECT_FALSE(h.monitor->loopRunning());
  EXPECT_EQ(h.vpn->forwarded, std::vector<VpnTunnelState>{VpnTunnelState::connected});
  EXPECT_FALSE(h.vpn->retrying());
  EXPECT_EQ(h.monitor->lifecycle(), VpnTunnelState::connected);
  // The backoff is kept at this point, because a connection that has just come up may drop again;
  // only ten stable seconds clear it.
  EXPECT_TRUE(h.rig.logged("mac.vpn.reconnect|cancel reconnect loop reason=stage_connected resetBackoff=false"));
  // A minute is longer than the longest pause of 30 s, so a loop still alive would have started
  // again.
  h.loop.advance(60s);
  EXPECT_EQ(h.vpn->starts.size(), 2u);
}

TEST(MacOSReconnectLoop, TheBackoffResetsOnlyAfterTenStableSeconds) {
  StageHarness h;
  dropConnectedSession(h);
  h.loop.advance(kStopReasonReads + 800ms + 2s);
  ASSERT_EQ(h.monitor->reconnectAttempts(), 2);

  // Up again, down again within 10 s: the next pass waits as the third attempt would.
  h.stage("connected");
  // One second short of the stable time, so the two attempts still count.
  h.loop.advance(9s);
  EXPECT_EQ(h.monitor->reconnectAttempts(), 2);
  h.stage("disconnected");
  const std::size_t before = h.vpn->startTimes.size();
  // With two attempts kept, the next pause is the third one, 5 s. After the 225 ms of reads, 4,999
  // ms bring no start and one more millisecond does.
  h.loop.advance(kStopReasonReads + 4'999ms);
  EXPECT_EQ(h.vpn->startTimes.size(), before);
  h.loop.advance(1ms);
  EXPECT_EQ(h.vpn->startTimes.size(), before + 1);

  // This time the connection lasts the full 10 s, and the count drops from 3 to 0, so a later loop
  // would begin at 800 ms again.
  h.stage("connected");
  h.loop.advance(10s);
  EXPECT_EQ(h.monitor->reconnectAttempts(), 0);
  EXPECT_TRUE(h.rig.logged("mac.vpn.reconnect|stable connection reset reconnect backoff"));
}

TEST(MacOSReconnectLoop, AUserDisconnectStopsTheLoop) {
  StageHarness h;
  dropConnectedSession(h);
  h.loop.advance(kStopReasonReads + 800ms);
  ASSERT_EQ(h.vpn->starts.size(), 1u);
  // The tunnel sends no stage here. The loop must notice the changed intent by itself before it
  // starts the service again.
  h.vpn->updateIntent(UserIntent::userDisconnect);
  h.loop.advance(60s);
  EXPECT_EQ(h.vpn->starts.size(), 1u);

  // A fresh pair of stages shows that a drop after the user's stop clears the attempts and forgets
  // the session instead of beginning a new loop.
  h.stage("connecting");
  h.stage("disconnected");
  EXPECT_FALSE(h.monitor->loopRunning());
  EXPECT_EQ(h.monitor->reconnectAttempts(), 0);
  EXPECT_TRUE(h.rig.logged("mac.vpn.reconnect|cancel reconnect loop reason=user_disconnect resetBackoff=true"));
  EXPECT_FALSE(h.monitor->hadConnectedSession());
}

TEST(MacOSReconnectLoop, ADropSoonAfterAStreamSignalNamesTheStream) {
  StageHarness h;
  // No virtual time passes between the signal and the drop, so the signal is still recent and its
  // name becomes part of the reconnect reason.
  h.monitor->noteGrpcReconnectSignal("stream_error");
  dropConnectedSession(h);
  h.loop.advance(kStopReasonReads);
  EXPECT_EQ(h.rig.countLines("begin automatic reconnect reason=grpc_drop:stream_error"), 1u);
}

// ---- how a disconnected stage ends

struct StopRow {
  const char* name;
  // One entry per read of the stop reason, where an empty one means that nothing was found.
  std::vector<std::optional<yarv::MacOSStopReason>> reasons;  // relative times, fixed up below
  bool external;
};

TEST(MacOSDisconnectedStage, AUserStopInTheSystemsSettingsEndsTheSession) {
  // The age is stored negated so that adding the present time gives the stop's time: 1,000 ms ago
  // becomes now - 1000, and an age of -5,000 becomes now + 5000.
  const auto reason = [](int64_t raw, bool local, int64_t agoMs) {
    return std::optional<yarv::MacOSStopReason>(yarv::MacOSStopReason{raw, local, -agoMs});
  };
  // Only raw reason 1, not local and recent, ends the session. A reason 16 s old or dated in the
  // future is not trusted to belong to this drop, and the normal reconnect follows.
  const StopRow rows[] = {
      {"user stop a second ago", {reason(1, false, 1'000)}, true},
      {"user stop seen on the third read", {std::nullopt, std::nullopt, reason(1, false, 500)}, true},
      {"our own stop", {reason(1, true, 1'000)}, false},
      {"another reason", {reason(2, false, 1'000)}, false},
      {"too old", {reason(1, false, 16'000)}, false},
      {"from the future", {reason(1, false, -5'000)}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StageHarness h;
    auto reasons = row.reasons;
    const int64_t now = kit::processClock().wallNowMs();
    // The shift uses one reading of the clock just before the drop, so every age is measured from
    // the same moment.
    for (auto& r : reasons)
      if (r) r->atMs += now;
    h.native->stopReasons = reasons;
    dropConnectedSession(h);
    h.loop.advance(kStopReasonReads);
    EXPECT_EQ(h.rig.logged("mac.vpn.session|finish external userInitiated disconnect reason=native_user_initiated_stop"),
              row.external);
    // Both outcomes are checked in full. An external stop becomes the user's own disconnect and
    // releases the listener, while the other rows keep the wish and the session and run the loop.
    EXPECT_EQ(h.vpn->intent() == UserIntent::userDisconnect, row.external);
    EXPECT_EQ(h.listenerRemovals, row.external ? 1 : 0);
    EXPECT_EQ(h.monitor->loopRunning(), !row.external);
    EXPECT_EQ(h.monitor->hadConnectedSession(), !row.external);
  }
}

TEST(MacOSDisconnectedStage, APersistedDisconnectCodeShowsTheNoticeAndEndsTheSession) {
  StageHarness h;
  h.native->disconnectCode = 5;
  // Non-zero totals beforehand make the zero below meaningful: a terminal disconnect clears the
  // session's figures.
  h.rig.traffic.applyTotals(4096, 1024);
  dropConnectedSession(h);
  h.loop.advance(kStopReasonReads);
  EXPECT_EQ(h.notices, std::vector<int>{5});
  EXPECT_EQ(h.listenerRemovals, 1);
  EXPECT_EQ(h.vpn->intent(), UserIntent::userDisconnect);
  EXPECT_EQ(h.rig.traffic.receivedSessionBytes(), 0);
  EXPECT_TRUE(h.rig.logged("mac.vpn.reconnect|cancel reconnect loop reason=terminal_disconnect resetBackoff=true"));
  EXPECT_FALSE(h.monitor->loopRunning());
  EXPECT_GE(h.rig.wgcontrol.callCount("stopTrafficCounter"), 1u);
}

TEST(MacOSDisconnectedStage, ADiskImageBuildDoesNotReconnect) {
  StageHarness h;
  h.native->diskImage = true;
  dropConnectedSession(h);
  // In 60 s an ordinary loop would have started five times, at 0.8, 2.8, 7.8, 17.8 and 37.8 s, so
  // an empty list shows that none ran.
  h.loop.advance(kStopReasonReads + 60s);
  EXPECT_TRUE(h.rig.logged("mac.vpn.session|finish external userInitiated disconnect reason=dmg_no_app_reconnect"));
  EXPECT_TRUE(h.vpn->starts.empty());
  EXPECT_EQ(h.vpn->intent(), UserIntent::userDisconnect);
}

// ---- disabled extension

TEST(MacOSExtensionProbe, ShowsTheGuideOnceWhenAFirstConnectNeverCameUp) {
  StageHarness h;
  h.native->diskImage = true;
  // Together with the disk image this error is a verdict, so the first attempt shows the guide and
  // no further attempts follow.
  h.native->startError = yarv::MacOSStartError{"NEVPNConnectionErrorDomainPlugin", 6, "", ""};
  h.vpn->updateIntent(UserIntent::userConnect);
  // No connected stage came first, so this is a connect that failed and not a drop to be
  // reconnected.
  h.stage("disconnected");
  h.loop.advance(kStopReasonReads);
  EXPECT_EQ(h.guides, 1);
  EXPECT_EQ(h.rig.countLines("probePacketTunnelUnavailable attempt="), 1u);

  // The user tries again: within 1500 ms of the guide no new probe starts; later one does.
  h.vpn->updateIntent(UserIntent::userConnect);
  h.stage("connecting");
  h.stage("disconnected");
  // The second disconnected stage is treated 225 ms after the guide, well inside the quiet time.
  h.loop.advance(kStopReasonReads);
  EXPECT_EQ(h.guides, 1);
  EXPECT_EQ(h.rig.countLines("probePacketTunnelUnavailable attempt="), 1u);
  // Now 1,725 ms have passed since the guide (225 + 1500), so the next failed connect may probe
  // again.
  h.loop.advance(1500ms);
  h.vpn->updateIntent(UserIntent::userConnect);
  h.stage("connecting");
  h.stage("disconnected");
  h.loop.advance(kStopReasonReads);
  EXPECT_EQ(h.guides, 2);
}

TEST(MacOSExtensionProbe, TriesEightTimes150MsApartWithoutAVerdict) {
  StageHarness h;
  h.native->startError = yarv::MacOSStartError{"NEVPNConnectionErrorDomainPlugin", 6, "", ""};  // not a disk image
  h.vpn->updateIntent(UserIntent::userConnect);
  h.stage("disconnected");
  // The first attempt comes right after the reads and the others at 150 ms steps. Seven steps make
  // 1,050 ms, so at 1,049 ms the eighth is still pending.
  h.loop.advance(kStopReasonReads + 1049ms);
  EXPECT_EQ(h.rig.countLines("probePacketTunnelUnavailable attempt="), 7u);
  EXPECT_TRUE(h.monitor->extensionProbePending());
  h.loop.advance(1ms);
  EXPECT_EQ(h.rig.countLines("probePacketTunnelUnavailable attempt="), 8u);
  // Without a verdict the probe gives up after the eighth attempt, and no guide is shown.
  EXPECT_FALSE(h.monitor->extensionProbePending());
  h.loop.advance(5s);
  EXPECT_EQ(h.rig.countLines("probePacketTunnelUnavailable attempt="), 8u);
  EXPECT_EQ(h.guides, 0);
}

TEST(MacOSExtensionProbe, StopsWhenTheUserGivesUp) {
  StageHarness h;
  h.vpn->updateIntent(UserIntent::userConnect);
  h.stage("disconnected");
  // Attempts fall at 0, 150 and 300 ms. The intent changes before the fourth at 450 ms, and no
  // stage is needed to stop the probe.
  h.loop.advance(kStopReasonReads + 300ms);
  h.vpn->updateIntent(UserIntent::userDisconnect);
  h.loop.advance(2s);
  EXPECT_EQ(h.rig.countLines("probePacketTunnelUnavailable attempt="), 3u);
}

// ---- after connected: totals and the tunnel's map

TEST(MacOSNativeTotals, TakesTheTunnelsTotalsAndTheEarliestConnectedTime) {
  StageHarness h;
  const int64_t earlier = kit::processClock().wallNowMs() - 5'000;
  // The tunnel sends numbers as text. The unreadable sentTotal leaves its figure at 0 without
  // costing the other two fields.
  h.rig.wgcontrol.setReply("getState", Value(ValueMap{{Value("connectedAtMs"), Value(std::to_string(earlier))},
                                                      {Value("recvTotal"), Value("2048")},
                                                      {Value("sentTotal"), Value("n/a")}}));
  h.vpn->updateIntent(UserIntent::userConnect);
  h.stage("connected");
  EXPECT_EQ(h.rig.traffic.receivedSessionBytes(), 2048);
  EXPECT_EQ(h.rig.traffic.sentSessionBytes(), 0);
  // The tunnel was up 5 s before the app saw the stage, and the earlier time wins so that the
  // session's length is not cut short.
  EXPECT_EQ(h.vpn->connectedAtMs().value(), earlier);
  EXPECT_EQ(h.monitor->sessionConnectedAtMs(), earlier);
  const auto& calls = h.rig.wgcontrol.calls();
  // Gives the position of a method's first call among the recorded ones, used to prove that the
  // counter starts before the state is read.
  const auto at = [&](const char* method) {
    return std::find_if(calls.begin(), calls.end(), [&](const auto& c) { return c.method == method; }) - calls.begin();
  };
  EXPECT_LT(at("startTrafficCounter"), at("getState"));
}

TEST(MacOSNativeTotals, DiscardsTotalsOfAnOvertakenStageAndWarnsOnFailure) {
  {
    StageHarness h;
    // The reply stays open while the session drops, so it arrives for a stage that is no longer
    // current. Applying it would put 2048 bytes on the wrong stage.
    h.rig.wgcontrol.holdReplies("getState");
    h.vpn->updateIntent(UserIntent::userConnect);
    h.stage("connected");
    h.stage("disconnected");
    ASSERT_TRUE(h.rig.wgcontrol.answerHeld(Value(ValueMap{{Value("recvTotal"), Value("2048")}})));
    h.loop.drain();
    EXPECT_TRUE(h.rig.logged("mac.vpn.stats|discard stale native totals"));
    EXPECT_EQ(h.rig.traffic.receivedSessionBytes(), 0);
  }
  {
    StageHarness h;
    // A failed read costs only the restored totals; it is written to the log.
    h.rig.wgcontrol.setReply("getState", uiengine::PlatformError{"ERROR", "no tunnel", {}});
    h.stage("connected");
    EXPECT_TRUE(h.rig.logged("mac.vpn.stats|restore native totals failed: no tunnel"));
  }
}

// Builds the map as the tunnel keeps it, with every value as text. The configuration is a
// serialized protobuf message in Base64, since raw bytes do not fit a text map.
std::map<std::string, std::string> nativeMap(const std::string& publicKey) {
  connection::ConnectionStream stream;
  stream.mutable_onlineconfig()->set_serviceendpoint("198.51.100.4:51820");
  const std::string bytes = stream.SerializeAsString();
  return {{"grpcHost", "manager.example"},
          {"grpcPort", "7926"},
          {"useTls", "true"},
          {"userGroup", "g2"},
          {"publicKey", publicKey},
          {"serviceVirtualIP", "172.20.0.1"},
          {"clientVirtualIP", "172.20.5.9"},
          {"networkId", "n1"},
          {"serviceNodeId", "s1"},
          {"autoSelect", "false"},
          {"data_b64", QByteArray::fromStdString(bytes).toBase64().toStdString()}};
}

TEST(MacOSNativeConfigMap, RestoresTheEndpointTheDetailsAndTheConfiguration) {
  StageHarness h;
  // The same key as in the map marks its details as belonging to this client; without the match
  // they are left out.
  h.rig.virtualNetwork->clientPubKey = "current-key";
  h.native->configMap = nativeMap("current-key");
  h.vpn->updateIntent(UserIntent::userConnect);
  h.stage("connected");
  EXPECT_EQ(h.endpoints, std::vector<std::string>{"manager.example:7926/tls"});
  EXPECT_EQ(h.rig.virtualNetwork->userGroup, std::optional<std::string>("g2"));
  EXPECT_EQ(h.rig.virtualNetwork->servingNetworks.value(), "172.20.0.1/32,172.20.0.0/16");
  ASSERT_EQ(h.applied.size(), 1u);
  EXPECT_EQ(h.applied[0].onlineconfig().serviceendpoint(), "198.51.100.4:51820");
  EXPECT_TRUE(h.vpn->sessionReady());
}

TEST(MacOSNativeConfigMap, KeepsTheDetailsOfAnotherKeyOrWhenForbidden) {
  // Each pass breaks one condition: first the keys differ while the fallback is allowed, then the
  // keys match but the fallback is forbidden.
  for (const bool forbid : {false, true}) {
    SCOPED_TRACE(forbid ? "forbidden" : "another key");
    StageHarness h;
    h.forbidFallback = forbid;
    h.rig.virtualNetwork->clientPubKey = "current-key";
    h.native->configMap = nativeMap(forbid ? "current-key" : "older-key");
    h.stage("connected");
    EXPECT_EQ(h.rig.virtualNetwork->servingNetworks.value(), "");
    EXPECT_EQ(h.rig.virtualNetwork->clientVirtualIP.value(), "");
    EXPECT_EQ(h.applied.size(), 1u);  // the configuration itself still applies
  }
}

TEST(MacOSNativeConfigMap, WaitsForALaterConfigurationWhenTheMapHasNone) {
  StageHarness h;
  auto map = nativeMap("");
  map.erase("data_b64");
  h.native->configMap = map;
  h.stage("connected");
  EXPECT_TRUE(h.applied.empty());
  // Connected alone is not enough: without a configuration the session must not count as ready.
  EXPECT_FALSE(h.vpn->sessionReady());

  // A fresh harness is needed because a second connected on the first one would be a mere repeat.
  StageHarness broken;
  // Text that is not Base64 has to be treated like a missing configuration.
  map["data_b64"] = "%%%not base64%%%";
  broken.native->configMap = map;
  broken.stage("connected");
  EXPECT_TRUE(broken.applied.empty());
}

// ---- dropped events

TEST(MacOSDroppedEvents, TalliesEachKindAndWritesItAfter800QuietMs) {
  StageHarness h;
  h.vpn->updateIntent(UserIntent::userDisconnect);
  h.stage("connected");  // a late connected after the user's stop
  h.loop.advance(799ms);
  EXPECT_EQ(h.rig.countLines("drop stale connected stats"), 0u);
  h.loop.advance(1ms);
  // A single drop is written without a count or a range, unlike the tally below.
  EXPECT_TRUE(h.rig.logged("mac.vpn.stage|drop stale connected stats generation=1 current=1"));

  // The generations run on from 1: disconnected 2, connected 3, disconnected 4, connected 5. The
  // two dropped connected stages are therefore 3 and 5.
  h.stage("disconnected");
  h.stage("connected");
  h.loop.advance(500ms);
  h.stage("disconnected");
  h.stage("connected");
  // The second drop restarts the quiet time, so the line is due 1,300 ms after the first drop (500
  // + 800) and not at 800 ms.
  h.loop.advance(799ms);
  EXPECT_EQ(h.rig.countLines("drop stale connected stats"), 1u);
  h.loop.advance(1ms);
  EXPECT_TRUE(h.rig.logged("mac.vpn.stage|drop stale connected stats dropped=2 generation=3..5 current=5"));
  EXPECT_FALSE(h.monitor->droppedEvents().pending("stale_connected_stats"));
}

TEST(MacOSDroppedEvents, ADisconnectedStageOvertakenWhileReadingTheStopReasonIsDropped) {
  StageHarness h;
  h.stage("disconnected");
  // The first read happens at once and the next is due at 75 ms, so the connecting stage at 50 ms
  // falls between them.
  h.loop.advance(50ms);
  h.stage("connecting");
  // The remaining 25 ms end the pause, where the check finds generation 2 and stops without a
  // second read. The 800 ms are the quiet time before the line is written.
  h.loop.advance(25ms + 800ms);
  EXPECT_TRUE(h.rig.logged("mac.vpn.stage|drop stale native stop reason check generation=1 current=2"));
  EXPECT_EQ(h.native->stopReasonReads, 1);
}

}  // namespace
