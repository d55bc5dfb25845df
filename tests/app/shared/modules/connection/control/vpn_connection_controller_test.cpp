// The connection controller on virtual time with the fake VPN service: its gate,
// pre-checks and their toasts, the 30 s cut, clean-up, cooldown and watchdog.
#include <gtest/gtest.h>

#include <functional>

#include "app/kit/locator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/net/errors/error_toasts.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"

namespace connection {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeVpnService;
using testsupport::VpnRig;
using D = VpnDisplayState;
using NodeAnswer = ManagerAnswer<std::vector<ServiceNodeInfo>>;

// A userConnect running on the loop, its answer or failure kept.
struct Pending {
  // Both slots are shared pointers because the coroutine works on a copy of this struct: what it
  // writes there shows up in the test's copy. An empty optional means the connect is still
  // waiting.
  std::shared_ptr<std::optional<bool>> answer = std::make_shared<std::optional<bool>>();
  // Kept apart from the answer, so a connect that threw is not mistaken for one that answered
  // false.
  std::shared_ptr<bool> threw = std::make_shared<bool>(false);
};

// Task and slots are taken by value and so live in the coroutine frame for as long as the connect
// is waiting.
kit::Task<void> keep(kit::Task<bool> task, Pending pending) {
  try {
    *pending.answer = co_await task;
  } catch (...) {
    *pending.threw = true;
  }
}

class ControllerTest : public ::testing::Test {
 public:
  // Default state of the tests: network n1 selected, nodes a and b shown, and no node chosen,
  // which means automatic choice.
  ControllerTest() {
    VpnConnectionController::setNetwork(c().selectedNetwork, VpnRig::network("n1"));
    c().serviceNodeList.assign({VpnRig::node("a"), VpnRig::node("b")});
  }

  VpnConnectionController& c() { return *rig.controller; }
  FakeVpnService& vpn() { return *rig.vpn; }

  // Runs the connect as far as it gets without outside help. On return it has either been refused
  // or is waiting, typically for the node list, and answerNodes carries it on.
  Pending connect() {
    Pending pending;
    // The returned task is not kept; the coroutine goes on by itself and reports through the
    // shared slots.
    keep(c().userConnect(), pending);
    loop.drain();
    return pending;
  }
  // Answers the oldest node-list call.
  void answerNodes(std::optional<std::vector<ServiceNodeInfo>> nodes) {
    ASSERT_FALSE(rig.manager.nodeCalls.empty()) << "no node-list call waits";
    auto call = rig.manager.nodeCalls.front();
    // Removed before completion, since the resumed code may queue a new call.
    rig.manager.nodeCalls.pop_front();
    call.answer.complete(nodes ? NodeAnswer{std::move(nodes), {}} : NodeAnswer{std::nullopt, {"unavailable", "14"}});
    loop.drain();
  }
  // Does not check that the node is in the shown list, which lets a test choose one that does not
  // exist.
  void choose(const std::string& nodeId) { VpnConnectionController::setNode(c().selectedServer, VpnRig::node(nodeId)); }

  testsupport::VirtualLoop loop;
  VpnRig rig;
};

TEST_F(ControllerTest, TwoConnectsASecondApartReachStartOnce) {
  auto first = connect();
  ASSERT_EQ(rig.manager.nodeCalls.size(), 1u);
  // A silent context leaves the toast to the pre-check instead of the call layer.
  EXPECT_TRUE(rig.manager.nodeCalls.front().context.silent);
  EXPECT_EQ(rig.manager.nodeCalls.front().maxRetries, 0);
  EXPECT_EQ(rig.manager.nodeCalls.front().timeout, kit::Duration(5s));
  EXPECT_TRUE(c().isConnectionActionInProgress.value());
  EXPECT_TRUE(c().isConnectCooldownActive.value());

  loop.advance(1s);
  // The first connect is still waiting for its node list here. The second is turned away by the
  // cooldown, begins no fetch, and leaves the first one untouched.
  auto second = connect();
  EXPECT_EQ(*second.answer, false);
  EXPECT_TRUE(rig.logged("vpn.action|Connect request ignored, cooldown active"));

  answerNodes(std::vector<ServiceNodeInfo>{VpnRig::node("a"), VpnRig::node("b")});
  EXPECT_EQ(*first.answer, true);
  ASSERT_EQ(vpn().starts.size(), 1u);
  EXPECT_TRUE(vpn().starts[0].userIntent);
  EXPECT_FALSE(c().isConnectionActionInProgress.value());
  EXPECT_EQ(c().vpnDisplayState.value(), D::connecting);
  // Automatic choice: the network is shown, no node yet, every node swept.
  EXPECT_EQ(c().connectedNetwork.value()->id(), "n1");
  EXPECT_FALSE(c().connectedServer.value().has_value());
  EXPECT_TRUE(c().connectedAutoSelect.value());
  ASSERT_EQ(rig.sweepProber->calls.size(), 1u);
  EXPECT_EQ(rig.sweepProber->calls[0]->targets.size(), 2u);
  // The two connects caused one account refresh, so the refused one did not get that far.
  EXPECT_EQ(rig.userInfoRefreshes, 1);
}

TEST_F(ControllerTest, ConnectedLikeOrBusyDisplayRefusesWithoutLockOrCooldown) {
  for (D shown : {D::connecting, D::disconnecting, D::connected, D::reconnecting, D::unhealthy}) {
    SCOPED_TRACE(vpnDisplayStateText(shown));
    rig.lines.clear();
    // Sets the display without a start or stop, so each state is tested without the history that
    // would lead to it.
    vpn().setDisplayDirectly(shown);
    auto refused = connect();
    EXPECT_EQ(*refused.answer, false);
    EXPECT_TRUE(rig.logged("vpn.action|userConnect() invoked displayState=" + vpnDisplayStateText(shown)));
    EXPECT_TRUE(rig.logged("vpn.action|Connect request ignored, already connected or busy"));
    // The refusal comes before lock and cooldown are taken; otherwise a pointless tap would block
    // the next real connect.
    EXPECT_FALSE(c().isConnectCooldownActive.value());
    EXPECT_FALSE(c().isConnectionActionInProgress.value());
    EXPECT_TRUE(rig.manager.nodeCalls.empty());
  }
  EXPECT_TRUE(rig.toasts.toasts.empty());
}

// One row of the pre-check table. An empty function means there is nothing to do at that step, and
// the toast decides between the two outcomes: empty for accepted, filled for refused. The reason
// text must match what follows "Connect refused: " in the log.
struct PrecheckCase {
  const char* name;
  std::function<void(ControllerTest&)> arrange;  // before the connect
  std::function<void(ControllerTest&)> during;   // while the node fetch waits (none: no fetch expected)
  QString toast;                                 // "<message>/<identifier>"; empty: accepted
  std::string why = {};                          // how the log names the refusal
};

class PrecheckTest : public ControllerTest, public ::testing::WithParamInterface<PrecheckCase> {};

const std::vector<ServiceNodeInfo> kNodes{VpnRig::node("a"), VpnRig::node("b")};

// Rows differ in when things go wrong: before the fetch, during it, or after it through the
// account refresh. Those without a "during" step expect the refusal before any node-list call goes
// out.
const PrecheckCase kPrechecks[] = {
    {"NoRealNetwork", [](ControllerTest& t) { t.rig.connectivity->answer = testsupport::Kinds{}; }, nullptr,
     "networkConnectionErrorCheck/connection.error.toast", "no usable physical network"},
    {"NoNetworkChosen",
     [](ControllerTest& t) { VpnConnectionController::setNetwork(t.c().selectedNetwork, std::nullopt); }, nullptr,
     "selectNetworkFirst/connection.notice.toast", "no network selected"},
    {"FetchFailsWithListShown", nullptr, [](ControllerTest& t) { t.answerNodes(std::nullopt); },
     "checkNetwork/connection.error.toast", "node list unavailable network=n1 error=unavailable"},
    {"FetchFailsWithNoListShown", [](ControllerTest& t) { t.c().serviceNodeList.assign({}); },
     [](ControllerTest& t) { t.answerNodes(std::nullopt); },
     QStringLiteral("nodeListFetchFailed/connection.error.toast"), "node list unavailable network=n1 error=unavailable"},
    {"FetchFailsButCacheHoldsTheList",
     [](ControllerTest& t) { t.rig.nodeCache->saveNetworkNodes("n1", kNodes); },
     [](ControllerTest& t) { t.answerNodes(std::nullopt); }, ""},
    {"NetworkChangedDuringFetch", nullptr,
     [](ControllerTest& t) {
       // The network changes before the answer arrives, so a list fetched for n1 must not be used
       // for n2.
       VpnConnectionController::setNetwork(t.c().selectedNetwork, VpnRig::network("n2"));
       t.answerNodes(kNodes);
     },
     "selectNetworkFirst/connection.notice.toast", "network changed during the checks network=n1"},
    {"ChosenNodeGoneFromList", [](ControllerTest& t) { t.choose("gone"); },
     [](ControllerTest& t) { t.answerNodes(kNodes); }, "noAvailNode/connection.notice.toast",
     "no available node network=n1 node=gone"},
    {"EmptyList", nullptr, [](ControllerTest& t) { t.answerNodes(std::vector<ServiceNodeInfo>{}); },
     "noAvailNode/connection.notice.toast", "no available node network=n1"},
    {"NetworkDroppedByAccountRefresh",
     [](ControllerTest& t) {
       // The hook fires within the connect, after the node list was accepted, and so reaches the
       // check that follows the refresh.
       t.rig.onUserInfoRefresh = [&t] { VpnConnectionController::setNetwork(t.c().selectedNetwork, std::nullopt); };
     },
     [](ControllerTest& t) { t.answerNodes(kNodes); }, "reselectNetwork/connection.notice.toast",
     "network gone after the account refresh network=n1"},
    {"RealNetworkLostByTheEnd",
     [](ControllerTest& t) {
       // Connectivity was fine at the first check and is lost only now, which shows that it is
       // tested a second time at the end.
       t.rig.onUserInfoRefresh = [&t] { t.rig.connectivity->answer = testsupport::Kinds{}; };
     },
     [](ControllerTest& t) { t.answerNodes(kNodes); }, "networkConnectionErrorCheck/connection.error.toast",
     "no usable physical network"},
    {"ChosenNodeStillOffered", [](ControllerTest& t) { t.choose("b"); },
     [](ControllerTest& t) { t.answerNodes(kNodes); }, ""},
};

// Drives a row through its steps and then checks everything a refusal touches: answer, toast, log,
// start, lock, sweep and, for a missing node, the display.
TEST_P(PrecheckTest, RefusesWithItsToast) {
  const PrecheckCase& p = GetParam();
  // Must come before the connect, which runs its first checks at once.
  if (p.arrange) p.arrange(*this);
  auto pending = connect();
  if (p.during) {
    p.during(*this);
  } else {
    EXPECT_TRUE(rig.manager.nodeCalls.empty());
  }
  // By now no step may be left waiting, and the answer is dereferenced next.
  ASSERT_TRUE(pending.answer->has_value());
  const bool accepted = p.toast.isEmpty();
  EXPECT_EQ(**pending.answer, accepted);
  // The whole list is compared, so a second toast on top of the right one fails as well.
  EXPECT_EQ(rig.toasts.texts(), accepted ? std::vector<QString>{} : std::vector<QString>{p.toast});
  // A refusal is shown only as a toast; the log must still say why.
  EXPECT_EQ(rig.countLines("vpn.action|Connect refused: "), accepted ? 0u : 1u);
  // The line above counts all refusals and this one counts those with the expected reason, so
  // together they rule out a second, different reason.
  if (!accepted) EXPECT_EQ(rig.countLines("vpn.action|Connect refused: " + p.why), 1u) << p.why;
  for (const auto& toast : rig.toasts.toasts) EXPECT_EQ(toast.type, appui::FeedbackToastType::normal);
  EXPECT_EQ(vpn().starts.size(), accepted ? 1u : 0u);
  EXPECT_FALSE(c().isConnectionActionInProgress.value());
  EXPECT_EQ(rig.sweep->result().has_value(), accepted) << "a refused connect clears the sweep";
  // A missing node also empties the connected display; the other refusals are not checked for
  // that.
  if (p.toast.startsWith("noAvailNode")) {
    EXPECT_FALSE(c().connectedNetwork.value().has_value());
    EXPECT_FALSE(c().connectedServer.value().has_value());
    EXPECT_FALSE(c().connectedAutoSelect.value());
  }
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PrecheckTest, ::testing::ValuesIn(kPrechecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, ChosenNodeIsRepointedAtTheFreshObjectAndSweptAlone) {
  choose("b");
  auto pending = connect();
  // Same id as the chosen node but a new name, which tells the fetched object from the one chosen
  // earlier.
  ServiceNodeInfo fresh = VpnRig::node("b");
  fresh.set_name("Node b renamed");
  answerNodes(std::vector<ServiceNodeInfo>{VpnRig::node("a"), fresh});
  EXPECT_EQ(*pending.answer, true);
  // The selection is matched by id and replaced, so it shows the name from the fetched list.
  EXPECT_EQ(c().selectedServer.value().name(), "Node b renamed");
  ASSERT_TRUE(c().connectedServer.value().has_value());
  EXPECT_EQ(c().connectedServer.value()->name(), "Node b renamed");
  EXPECT_FALSE(c().connectedAutoSelect.value());
  ASSERT_EQ(rig.sweepProber->calls.size(), 1u);
  // Automatic choice sweeps both nodes, a fixed choice only its own.
  ASSERT_EQ(rig.sweepProber->calls[0]->targets.size(), 1u);
  EXPECT_EQ(rig.sweepProber->calls[0]->targets[0].nodeId, portKey("b", 51821));
}

TEST_F(ControllerTest, HangingFetchIsCutAt30sAndTheAbandonedCheckRunsOn) {
  // This node is missing from the late answer too, so the abandoned check ends in a refusal of its
  // own.
  choose("gone");
  auto pending = connect();
  // One millisecond before the limit the connect must still be open; the next step reaches exactly
  // 30 s.
  loop.advance(29'999ms);
  EXPECT_FALSE(pending.answer->has_value());
  loop.advance(1ms);
  EXPECT_EQ(*pending.answer, false);
  EXPECT_TRUE(rig.logged("vpn.action|_canConnect timeout after 30s"));
  EXPECT_EQ(rig.toasts.texts(), std::vector<QString>{"deadlineExceeded/connection.error.toast"});
  // The cut frees the lock although the fetch is still waiting, so the user can try again.
  EXPECT_FALSE(c().isConnectionActionInProgress.value());
  EXPECT_FALSE(rig.sweep->result().has_value());

  // The late answer still refreshes the list and shows its own refusal.
  VpnConnectionController::setNetwork(c().connectedNetwork, VpnRig::network("n1"));
  answerNodes(std::vector<ServiceNodeInfo>{VpnRig::node("x")});
  EXPECT_EQ(c().serviceNodeList.size(), 1u);
  EXPECT_TRUE(c().serviceNodeListLoaded.value());
  // The network was set just before the answer, so its absence proves that the late check cleared
  // it.
  EXPECT_FALSE(c().connectedNetwork.value().has_value());
  EXPECT_EQ(rig.toasts.texts(), (std::vector<QString>{"deadlineExceeded/connection.error.toast",
                                                       "noAvailNode/connection.notice.toast"}));
  // Even a check that outlives its connect never gets as far as starting the tunnel.
  EXPECT_TRUE(vpn().starts.empty());
}

TEST_F(ControllerTest, LockIsReleasedAndSweepKeptOnlyOnceHandedOver) {
  struct Case {
    const char* name;
    FakeVpnService::Answer answer;
    bool result;
  } cases[] = {{"start answers true", FakeVpnService::Answer::value, true},
               {"start answers false", FakeVpnService::Answer::value, false},
               {"start throws", FakeVpnService::Answer::exception, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The previous round left a display that could refuse the next connect, so it goes back to
    // idle.
    vpn().setDisplayDirectly(D::idle);
    c().isConnectCooldownActive.set(false);
    vpn().startAnswer = k.answer;
    vpn().startResult = k.result;
    auto pending = connect();
    answerNodes(kNodes);
    // An exception from start reaches the caller of userConnect and is not turned into false.
    EXPECT_EQ(*pending.threw, k.answer == FakeVpnService::Answer::exception);
    if (!*pending.threw) EXPECT_EQ(*pending.answer, k.result);
    EXPECT_FALSE(c().isConnectionActionInProgress.value());
    EXPECT_TRUE(rig.sweep->result().has_value()) << "start was begun, so the sweep is handed over";
    // Lets the cooldown timer of this round run out, so it cannot fire in the middle of the next
    // one.
    loop.advance(3s);
  }

  // A held start keeps the lock until it answers.
  vpn().setDisplayDirectly(D::idle);
  // The fake now leaves start unanswered until releaseStart, which makes the time between handover
  // and answer visible.
  vpn().startAnswer = FakeVpnService::Answer::held;
  auto pending = connect();
  answerNodes(kNodes);
  EXPECT_TRUE(c().isConnectionActionInProgress.value());
  vpn().releaseStart(true);
  loop.drain();
  EXPECT_EQ(*pending.answer, true);
  EXPECT_FALSE(c().isConnectionActionInProgress.value());
}

TEST_F(ControllerTest, DisconnectHasNoGateRestartsTheCooldownAndAlwaysFreesTheLock) {
  auto pending = connect();
  answerNodes(kNodes);
  // The connect began its cooldown at 0 s, to end at 3 s. The disconnect at 1 s moves the end to 4
  // s.
  loop.advance(1s);
  // The cooldown from the connect is still running here, and the disconnect goes through all the
  // same.
  auto done = loop.run(c().userDisconnect(true));
  EXPECT_EQ(done, true);
  ASSERT_EQ(vpn().stops.size(), 1u);
  EXPECT_TRUE(vpn().stops[0].userIntent);
  EXPECT_TRUE(vpn().preserveSession());
  EXPECT_EQ(rig.managerReconnectCancels, std::vector<std::string>{"userDisconnect"});
  EXPECT_TRUE(rig.logged("vpn.action|userDisconnect() invoked displayState=VpnDisplayState.connecting "
                         "preserveSession=true"));
  // 1 s + 2.999 s = 3.999 s, well past the first cooldown's end and 1 ms short of the new one.
  loop.advance(2'999ms);
  EXPECT_TRUE(c().isConnectCooldownActive.value()) << "the cooldown ends 3 s after the disconnect";
  loop.advance(1ms);
  EXPECT_FALSE(c().isConnectCooldownActive.value());

  vpn().stopAnswer = FakeVpnService::Answer::exception;
  // The error is passed on to the caller, yet the lock is freed on that path too.
  EXPECT_THROW(loop.run(c().userDisconnect()), std::runtime_error);
  EXPECT_FALSE(c().isConnectionActionInProgress.value());
  // Without an argument the session is not preserved, which also undoes the true left by the first
  // disconnect.
  EXPECT_FALSE(vpn().preserveSession());
}

TEST_F(ControllerTest, ShorterCooldownNeverShortensARunningOne) {
  c().startConnectCooldown(3s);
  loop.advance(500ms);
  // Asked for at 0.5 s, this one would end at 1.5 s. The running one ends at 3 s and stays in
  // force.
  c().startConnectCooldown(1s);
  // 500 ms + 2499 ms = 2999 ms, the last millisecond of the first cooldown.
  loop.advance(2'499ms);
  EXPECT_TRUE(c().isConnectCooldownActive.value());
  loop.advance(1ms);
  EXPECT_FALSE(c().isConnectCooldownActive.value());
}

TEST_F(ControllerTest, WaitForCooldownPollsAndGivesUpAfter8s) {
  const auto start = loop.now();
  loop.run(c().waitForConnectCooldown());
  // With no cooldown the wait returns without moving the virtual clock at all.
  EXPECT_EQ(loop.now(), start);
  EXPECT_EQ(rig.countLines("Connect cooldown wait"), 0u);

  c().startConnectCooldown(3s);
  loop.run(c().waitForConnectCooldown());
  // The wait ends together with the cooldown, with no extra polling step on top.
  EXPECT_EQ(loop.now() - start, kit::Duration(3s));
  EXPECT_EQ(rig.countLines("Connect cooldown wait"), 0u);

  // Setting the flag directly starts no timer, so nothing will ever clear it and only the wait's
  // own limit can end it.
  c().isConnectCooldownActive.set(true);  // a cooldown that never ends
  const auto stuck = loop.now();
  loop.run(c().waitForConnectCooldown());
  EXPECT_EQ(loop.now() - stuck, kit::Duration(8s));
  EXPECT_TRUE(rig.logged("vpn.action|Connect cooldown wait timed out after 8s, continue anyway"));
}

TEST_F(ControllerTest, WatchdogReleasesIdleLocksAt60sAndBusyOnesAt180s) {
  // Setting a lock is enough to arm the watchdog; no connect has to run.
  c().isConnectionTransactionInProgress.set(true);
  loop.advance(59'999ms);
  EXPECT_TRUE(c().isConnectionTransactionInProgress.value());
  loop.advance(1ms);
  EXPECT_FALSE(c().isConnectionTransactionInProgress.value());
  EXPECT_TRUE(rig.logged("vpn.action|release connection action locks reason=watchdog "
                         "display=VpnDisplayState.idle action=false transaction=true"));
  // With no lock left there is nothing to watch, so it does not stay armed.
  EXPECT_FALSE(c().watchdogArmed());

  // A busy display postpones the release: the checks at 60 s and 120 s leave the lock alone, and
  // the one at 180 s frees it regardless.
  vpn().setDisplayDirectly(D::connecting);
  c().isConnectionActionInProgress.set(true);
  loop.advance(120s);
  EXPECT_TRUE(c().isConnectionActionInProgress.value()) << "kept at 60 s and 120 s while busy";
  // 120 s + 59.999 s puts the clock 1 ms before the hard limit.
  loop.advance(59'999ms);
  EXPECT_TRUE(c().isConnectionActionInProgress.value());
  loop.advance(1ms);
  EXPECT_FALSE(c().isConnectionActionInProgress.value());
  EXPECT_EQ(rig.countLines("reason=watchdog_hard_cap_180s display=VpnDisplayState.connecting action=true"), 1u);

  // A lock freed in time disarms the watchdog and restarts its stopwatch.
  c().isConnectionActionInProgress.set(true);
  loop.advance(30s);
  c().isConnectionActionInProgress.set(false);
  EXPECT_FALSE(c().watchdogArmed());
  c().isConnectionActionInProgress.set(true);
  // Counted from the first lock this would be 30 s + 179 s = 209 s, beyond the limit. The lock
  // holds because the count began again with the second one.
  loop.advance(179s);
  EXPECT_TRUE(c().isConnectionActionInProgress.value());
}

TEST_F(ControllerTest, RemovalClearsTheCheckNetworkSuppressionAndStopsTimers) {
  neterrors::ErrorToasts::setCheckNetworkSuppression([] { return true; });
  // Confirms that the suppression works before the removal; otherwise the check after it would
  // prove nothing.
  EXPECT_FALSE(neterrors::ErrorToasts::maybeShowCheckNetworkToast({}));
  c().startConnectCooldown();
  c().isConnectionActionInProgress.set(true);
  ASSERT_TRUE(c().watchdogArmed());
  // The rig still holds the controller, so its state can be read after it has left the locator.
  ASSERT_TRUE(kit::Locator::instance().remove<VpnConnectionController>({}, true));
  EXPECT_TRUE(neterrors::ErrorToasts::maybeShowCheckNetworkToast({}));
  EXPECT_FALSE(c().watchdogArmed());
  loop.advance(5s);
  // A live timer would have cleared the flag within these 5 s.
  EXPECT_TRUE(c().isConnectCooldownActive.value()) << "the cooldown timer was cancelled";
  // The toast settings are shared by the whole process and would otherwise leak into later tests.
  neterrors::ErrorToasts::reset();
}

TEST_F(ControllerTest, ForceReleaseRule) {
  // While busy, the limit itself counts as reached: 179.999 s keeps the locks and 180 s frees
  // them. When not busy, no minimum time applies.
  EXPECT_FALSE(VpnConnectionController::shouldForceReleaseActionLocks(true, 179'999ms));
  EXPECT_TRUE(VpnConnectionController::shouldForceReleaseActionLocks(true, 180s));
  EXPECT_TRUE(VpnConnectionController::shouldForceReleaseActionLocks(false, 0ms));
}

TEST_F(ControllerTest, TunnelLatencyIgnoresNegativesAndHeldUpdates) {
  c().updateUdpProbeLatency(42);
  EXPECT_EQ(c().udpProbeLatencyMs.value(), 42);
  // A negative reading is skipped and the last good value stays on display.
  c().updateUdpProbeLatency(-1);
  EXPECT_EQ(c().udpProbeLatencyMs.value(), 42);
  // Holding resets the shown value to 0 at once, and readings that arrive meanwhile are ignored.
  c().holdUdpProbeLatency();
  EXPECT_EQ(c().udpProbeLatencyMs.value(), 0);
  c().updateUdpProbeLatency(17);
  EXPECT_EQ(c().udpProbeLatencyMs.value(), 0);
  c().releaseUdpProbeLatency();
  // A new reading after the release shows that updates are taken again.
  c().updateUdpProbeLatency(17);
  EXPECT_EQ(c().udpProbeLatencyMs.value(), 17);
}

TEST_F(ControllerTest, DisconnectMessageCodes) {
  // The last five rows cover the gaps at 5 and 6 and values outside the list, such as 0, 12 and
  // -3, which share the general error text.
  const std::pair<int, const char*> table[] = {
      {1, "nodeOffline"},        {2, "noInternetAccess"},         {3, "noAccessTime"},
      {4, "insufficientData"},   {7, "noAvailableNetwork"},       {8, "noAvailNode"},
      {9, "connectingDeviceExceeded"}, {10, "connectionUnhealthyDisconnect"},
      {11, "networkConfigChangedDisconnect"}, {0, "connectionVpnError"}, {5, "connectionVpnError"},
      {6, "connectionVpnError"}, {12, "connectionVpnError"}, {-3, "connectionVpnError"}};
  for (const auto& [code, key] : table) {
    // Both sides go through the translator, so the comparison does not depend on the active
    // language.
    EXPECT_EQ(VpnConnectionController::getMessage(code), i18n::tr(QString::fromLatin1(key))) << code;
  }
}

}  // namespace
}  // namespace connection
