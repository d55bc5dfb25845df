// The selection side of the connection controller on virtual time: restoring the
// stored choice, node-list loads that race or fail, refreshes that must not
// reselect under a connection, staleness, rechecks, back-off and the probe info.
#include <gtest/gtest.h>

#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/latency/port_sweep.h"
#include "tests/app/shared/modules/connection/control/selection_fixture.h"

namespace connection {
namespace {

using namespace std::chrono_literals;
using app::UserLoginStorage;
using D = VpnDisplayState;

// Tests here set up the offered networks and the stored or selected choice, start a controller
// coroutine, and drain the loop until it waits on a node fetch. They then settle that fetch with
// answerNodes, where a list is a success and nullopt a failure. Time moves only through the loop,
// so ages and pauses are exact to the millisecond. Fetches that were answered leave
// rig.manager.nodeCalls, which therefore holds just the ones still pending.
class SelectionTest : public SelectionFixture {};

// Each case pairs a stored choice with what is on offer now, and checks both the selection on
// screen and what remains in storage. The two may differ: when a stored node has vanished, Auto is
// selected but the old id stays stored.
TEST_F(SelectionTest, RestoreFollowsTheStoredChoiceAndItsFallbacks) {
  struct Case {
    const char* what;
    std::vector<NetworkInfo> offered;
    QString storedNetwork;
    QString storedServer;
    bool storedAuto;
    std::vector<ServiceNodeInfo> freshNodes;
    // Server ids are compared as the controller reports them, so automatic choice appears as the
    // id "Auto".
    std::string network;   // selected afterwards
    std::string server;    // selectedServer's id afterwards
    QString keptNetwork;   // "selected_network" afterwards
    QString keptServer;    // "selected_server" afterwards
    bool keptAuto;
  };
  // Display order decides between available networks, not list position or node count. In the
  // first case n1 has no nodes and n2 wins over n3, although n3 is listed earlier and has two
  // nodes against one. In the last case k wins over m in the same way.
  const Case cases[] = {
      {"stored network without nodes: the first available one, stored with Auto",
       {network("n1", 0), network("n3", 2), network("n2", 1)}, "n1", "a", false, {node("a"), node("b")},
       "n2", "Auto", "n2", "Auto", true},
      {"stored node vanished: Auto, not stored",
       {network("n1", 2)}, "n1", "gone", false, {node("a"), node("b")}, "n1", "Auto", "n1", "gone", false},
      {"stored node still offered: selected, nothing rewritten",
       {network("n1", 2)}, "n1", "b", false, {node("a"), node("b")}, "n1", "b", "n1", "b", false},
      {"Auto on a network that forbids it: the first node in display order, stored",
       {network("n1", 2, false)}, "n1", "Auto", true, {node("z", "Zulu"), node("y", "Alpha")},
       "n1", "y", "n1", "y", false},
      {"stored network vanished: the first available one in display order",
       {network("m", 1), network("k", 3)}, "gone", "a", false, {node("a")}, "k", "Auto", "k", "Auto", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, nodes cached by the previous case could be used in place of the fresh answer
    // given below.
    rig.nodeCache->clearAllCache();
    // Clearing the selection means that the network checked afterwards was put there by this
    // case's restore.
    VpnConnectionController::setNetwork(this->c().selectedNetwork, std::nullopt);
    UserLoginStorage::setNetwork(c.storedNetwork);
    UserLoginStorage::setNetworkUserGroup("g");
    UserLoginStorage::setServerId(c.storedServer);
    UserLoginStorage::setServerAutoSelect(c.storedAuto);
    offer(c.offered);
    loadNetworks();

    // The restore is started without waiting, because it cannot end until its node fetch is
    // answered; the drain brings it that far.
    start(this->c().restoreNetNodeSelectedFromCurrentList());
    loop.drain();
    answerNodes(c.freshNodes);

    // Stops the test before the optional is dereferenced on the next line.
    ASSERT_TRUE(this->c().selectedNetwork.value().has_value());
    EXPECT_EQ(this->c().selectedNetwork.value()->id(), c.network);
    EXPECT_EQ(this->c().selectedServer.value().id(), c.server);
    EXPECT_EQ(UserLoginStorage::getNetworkID(), c.keptNetwork);
    EXPECT_EQ(UserLoginStorage::getServerID(), c.keptServer);
    EXPECT_EQ(UserLoginStorage::getServerAutoSelect(), c.keptAuto);
    EXPECT_TRUE(this->c().serviceNodeListLoaded.value());
  }
}

// The waiter may arrive before anything has begun. It must neither start the restore itself nor be
// let through early, so it is checked at three points: before the start, after the network list is
// in, and after the nodes are in.
TEST_F(SelectionTest, WaitingForTheInitialRestoreBeforeItStarts) {
  offer({network("n1", 2)});
  UserLoginStorage::setNetwork("n1");
  bool waited = false;
  // The flag is passed as a pointer parameter, so the coroutine frame holds its own copy and does
  // not depend on the temporary lambda.
  [](kit::Task<void> t, bool* done) -> kit::Task<void> {
    co_await t;
    *done = true;
  }(c().waitForInitialRestore(), &waited);
  loop.drain();
  EXPECT_FALSE(waited);
  EXPECT_TRUE(rig.manager.networkListContexts.empty());  // nothing starts the restore but the home page

  start(c().startInitialRestore());
  start(c().startInitialRestore());  // the same restore, not a second one
  loop.drain();
  // One network-list request for two starts shows that the second call joined the first restore.
  ASSERT_EQ(rig.manager.networkListContexts.size(), 1u);
  EXPECT_FALSE(waited);
  // The network list alone does not finish the restore; the node answer does, and that lets the
  // waiter go on.
  answerNodes(std::vector{node("a")});
  EXPECT_TRUE(waited);
  EXPECT_EQ(c().selectedNetwork.value()->id(), "n1");
  EXPECT_TRUE(loop.run(c().waitForInitialRestore()));  // done: answers at once
}

// The stored choice is written in two steps, the network at once and the node only when the list
// has arrived.
TEST_F(SelectionTest, ChangingNodeAndNetworkStoresTheChoice) {
  offer({network("n1", 2, false)});
  loadNetworks();
  auto changing = c().changeNetwork(network("n1", 2, false));
  loop.drain();
  // Both id and name are already stored here, while the node fetch is still unanswered.
  EXPECT_EQ(UserLoginStorage::getNetworkID(), "n1");
  EXPECT_EQ(UserLoginStorage::getNetworkName(), "Net n1");
  EXPECT_FALSE(c().serviceNodeListLoaded.value());  // the list shows as loading
  answerNodes(std::vector{node("b", "Bravo"), node("a", "Alpha")});
  // Automatic choice is forbidden here: the first node in display order is chosen and stored.
  EXPECT_EQ(c().selectedServer.value().id(), "a");
  EXPECT_EQ(UserLoginStorage::getServerID(), "a");
  EXPECT_EQ(UserLoginStorage::getServerName(), "Alpha");

  // Choosing a named node clears the stored automatic flag, and choosing the placeholder sets it
  // again, so the two calls check both directions.
  c().changeNode(node("b", "Bravo"));
  EXPECT_EQ(UserLoginStorage::getServerID(), "b");
  EXPECT_FALSE(UserLoginStorage::getServerAutoSelect());
  c().changeNode(VpnConnectionController::autoSelectPlaceholder());
  EXPECT_TRUE(UserLoginStorage::getServerAutoSelect());
}

// The selection moves from n1 to n2 while the first load is still pending. An answer counts only
// if its load is still the current one, so a slow reply for the old network cannot fill the new
// network's list.
TEST_F(SelectionTest, OnlyTheNewestNodeListLoadIsInstalled) {
  VpnConnectionController::setNetwork(c().selectedNetwork, network("n1", 2));
  start(c().getServiceNodeList("n1"));
  VpnConnectionController::setNetwork(c().selectedNetwork, network("n2", 2));
  start(c().getServiceNodeList("n2"));
  loop.drain();
  // Both fetches must be pending before either is answered, or the race would not take place.
  ASSERT_EQ(rig.manager.nodeCalls.size(), 2u);
  // The answer for n1 arrives first and is dropped; n2's is installed.
  answerNodes(std::vector{node("old")});
  EXPECT_TRUE(c().serviceNodeList.empty());
  answerNodes(std::vector{node("new")});
  EXPECT_EQ(shownNodeIds(), std::vector<std::string>{"new"});

  // Two loads for one network: the older answer, arriving last, is dropped too.
  start(c().getServiceNodeList("n2"));
  start(c().getServiceNodeList("n2"));
  loop.drain();
  // The two earlier fetches were answered and are gone from the list, so the single entry belongs
  // to both of the loads just started.
  ASSERT_EQ(rig.manager.nodeCalls.size(), 1u);  // the list service shares one fetch
}

// A failed fetch leaves whatever the user could already see. Only when nothing was shown or cached
// does the list stay empty and not loaded.
TEST_F(SelectionTest, AFailingFetchNeverEmptiesAShownList) {
  struct Case {
    const char* what;
    bool shown;
    bool cached;
    std::vector<std::string> after;
    bool loaded;
  };
  const Case cases[] = {
      {"a shown list stays", true, false, {"s"}, true},
      {"a cached list stays", false, true, {"c"}, true},
      {"a placeholder stays a placeholder", false, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig.nodeCache->clearAllCache();
    rig.lines.clear();
    VpnConnectionController::setNetwork(this->c().selectedNetwork, network("n1", 2));
    // Resets the list to empty and not loaded, so each case starts from the same state before its
    // own nodes are put in.
    this->c().setSelectedNetworkNodesToPlaceholder();
    if (c.shown) {
      this->c().serviceNodeList.assign({node("s")});
      this->c().serviceNodeListLoaded.set(true);
    }
    // The cached node has another id than the shown one, so the ids checked below tell which
    // source the list came from.
    if (c.cached) rig.nodeCache->saveNetworkNodes("n1", {node("c")});
    start(this->c().getServiceNodeList("n1"));
    loop.drain();
    answerNodes(std::nullopt);
    EXPECT_EQ(shownNodeIds(), c.after);
    EXPECT_EQ(this->c().serviceNodeListLoaded.value(), c.loaded);
    EXPECT_TRUE(rig.logged("|Service node list fetch failed networkId=n1 error=unavailable"));
  }
}

// While connected, a refresh may update the selected network's data, here its name, but not the
// choice of network or node. That n2 is on offer with more nodes must make no difference.
TEST_F(SelectionTest, RefreshWhileConnectedKeepsTheSelection) {
  VpnConnectionController::setNetwork(c().selectedNetwork, network("n1", 2));
  c().changeNode(node("b"));
  rig.vpn->setDisplayDirectly(D::connected);
  NetworkInfo renamed = network("n1", 2);
  renamed.set_name("Renamed");
  offer({renamed, network("n2", 3)});
  // Running to the end without answering a node fetch works only because this path asks for none;
  // the check on nodeCalls confirms it.
  ASSERT_TRUE(loop.run(c().refreshNetworkAndNode()));
  EXPECT_EQ(c().selectedNetwork.value()->name(), "Renamed");
  EXPECT_EQ(c().selectedServer.value().id(), "b");
  EXPECT_TRUE(rig.manager.nodeCalls.empty());
  EXPECT_TRUE(rig.logged("|Network refresh kept selection while busy display=VpnDisplayState.connected hasAvailableNetworkNode=true"));
}

// While idle there is no connection to protect, so a selected network that is no longer offered is
// replaced, and the replacement is stored as well.
TEST_F(SelectionTest, RefreshWhileIdleMovesOffARemovedNetwork) {
  UserLoginStorage::setNetwork("n1");
  VpnConnectionController::setNetwork(c().selectedNetwork, network("n1", 2));
  offer({network("n2", 3)});
  start(c().refreshNetworkAndNode());
  loop.drain();
  // The text is compared with what the controller logs, so the two must be changed together.
  EXPECT_TRUE(rig.logged("|选中的网络 n1 不在当前网络列表中"));
  answerNodes(std::vector{node("x")});
  EXPECT_EQ(c().selectedNetwork.value()->id(), "n2");
  EXPECT_EQ(UserLoginStorage::getNetworkID(), "n2");

  // Nothing offered at all: nothing selected, the node list an empty placeholder.
  offer({});
  // With no network left there is no node list to ask for, so this refresh ends without an answer
  // from the test.
  ASSERT_TRUE(loop.run(c().refreshNetworkAndNode()));
  EXPECT_FALSE(c().selectedNetwork.value().has_value());
  EXPECT_TRUE(c().serviceNodeList.empty());
  EXPECT_FALSE(c().serviceNodeListLoaded.value());
  EXPECT_TRUE(c().isAutoSelect());
}

TEST_F(SelectionTest, StaleRefreshWaitsTenSecondsAndStaysSilent) {
  // A network without nodes lets the stale refresh below run to its end with no node fetch to
  // answer.
  offer({network("n1", 0)});
  loadNetworks();
  const auto calls = rig.manager.networkListContexts.size();
  loop.advance(5s);
  ASSERT_TRUE(loop.run(c().refreshNetworkAndNodeIfStale("network_menu_opened")));
  // A call on a fresh list still completes successfully; it just makes no request.
  EXPECT_EQ(rig.manager.networkListContexts.size(), calls);
  // The list is now 5 s + 5 s = 10 s old, and exactly 10,000 ms already counts as stale.
  loop.advance(5s);
  ASSERT_TRUE(loop.run(c().refreshNetworkAndNodeIfStale("network_menu_opened")));
  EXPECT_TRUE(rig.logged("|Network list stale refresh reason=network_menu_opened ageMs=10000"));
  ASSERT_EQ(rig.manager.networkListContexts.size(), calls + 1);
  EXPECT_TRUE(rig.manager.networkListContexts.back().silent);

  // A list never loaded counts as stale.
  EXPECT_TRUE(VpnConnectionController::isNetworkListStale(123, 0));
  // The arguments are the current time and the load time, so this age is 9,999 - 1 = 9,998 ms,
  // just under the limit. In the line above 123 ms would be fresh too, but a load time of 0 stands
  // for no load.
  EXPECT_FALSE(VpnConnectionController::isNetworkListStale(9'999, 1));
}

// The poll is checked on both sides of its period, then under a connection, then after it was
// stopped.
TEST_F(SelectionTest, ForegroundPollRefreshesEvery30SecondsOnlyWhileIdle) {
  offer({network("n1", 0)});
  loadNetworks();
  const auto calls = rig.manager.networkListContexts.size();
  c().startForegroundAvailabilityPolling();
  c().startForegroundAvailabilityPolling();  // one timer
  loop.advance(29s);
  EXPECT_EQ(rig.manager.networkListContexts.size(), calls);
  loop.advance(1s);
  EXPECT_EQ(rig.manager.networkListContexts.size(), calls + 1);
  EXPECT_TRUE(rig.logged("|Network list stale refresh reason=foreground_poll ageMs=30000"));
  rig.vpn->setDisplayDirectly(D::connected);
  // A full period passes while connected, so a tick falls due and must make no request.
  loop.advance(30s);
  EXPECT_EQ(rig.manager.networkListContexts.size(), calls + 1);
  // Back to idle before stopping, so that the silence of the next 60 s is due to the stop and not
  // to the connection.
  rig.vpn->setDisplayDirectly(D::idle);
  c().stopForegroundAvailabilityPolling();
  loop.advance(60s);
  EXPECT_EQ(rig.manager.networkListContexts.size(), calls + 1);
}

// The pauses are 3 s, 6 s and 10 s, each counted from the attempt before, which puts the attempts
// at 3, 9 and 19 s. The offered network has no nodes, so no attempt finds anything available and
// all three are used up.
TEST_F(SelectionTest, RechecksAfterARemoteDisconnectRunAt3And9And19Seconds) {
  offer({network("n1", 0)});
  start(c().scheduleNetworkAvailabilityRecheck("remote_disconnect_7"));
  const auto attemptLogged = [&](int n) {
    return rig.logged("|Network availability recheck reason=remote_disconnect_7 attempt=" + std::to_string(n) + "/3");
  };
  // One millisecond short of the first pause; the 1 ms step that follows reaches 3,000 ms exactly.
  // The second attempt is bracketed the same way with 5,999 ms + 1 ms.
  loop.advance(2'999ms);
  EXPECT_FALSE(attemptLogged(1));
  loop.advance(1ms);
  EXPECT_TRUE(attemptLogged(1));
  loop.advance(5'999ms);
  EXPECT_FALSE(attemptLogged(2));
  loop.advance(1ms);
  EXPECT_TRUE(attemptLogged(2));
  loop.advance(10s);
  EXPECT_TRUE(attemptLogged(3));
  EXPECT_TRUE(rig.logged("|Network availability recheck exhausted reason=remote_disconnect_7 attempts=3"));
  EXPECT_TRUE(rig.manager.networkListContexts.back().silent);
}

// A connect during the pause makes the recheck pointless. It is noticed when the pause ends, not
// at the moment of the connect.
TEST_F(SelectionTest, ARecheckIsSupersededByAConnect) {
  offer({network("n1", 0)});
  VpnConnectionController::setNetwork(c().selectedNetwork, network("n1", 2));
  start(c().scheduleNetworkAvailabilityRecheck("remote_disconnect_7"));
  loop.advance(1s);
  start(c().userConnect());
  // 1 s + 2 s = 3 s, the moment the first attempt is due.
  loop.advance(2s);
  EXPECT_TRUE(rig.logged("|Network availability recheck superseded reason=remote_disconnect_7 attempt=1"));
  // The superseded line does not match this text, because there the word "superseded" stands
  // between "recheck" and "reason=". A count of 0 therefore means that no attempt was made.
  EXPECT_EQ(rig.countLines("Network availability recheck reason="), 0u);
}

TEST_F(SelectionTest, PausesEndWhenTheControllerGoes) {
  // A controller that goes mid-pause must not leave its coroutines waiting (on the clock or its first restore).
  auto other = std::make_unique<VpnRig>();
  auto recheck = other->controller->scheduleNetworkAvailabilityRecheck("remote_disconnect_7");
  other->controller->startConnectCooldown();
  auto cooldown = other->controller->waitForConnectCooldown();
  auto restore = other->controller->waitForInitialRestore();
  // All three must really be waiting first, otherwise being ready after the reset would prove
  // nothing.
  ASSERT_FALSE(recheck.isReady());
  ASSERT_FALSE(restore.isReady());
  ASSERT_FALSE(cooldown.isReady());
  other.reset();
  // The loop is not advanced after the reset, so the tasks are finished by the controller's
  // destruction and not by their timers running out.
  EXPECT_TRUE(recheck.isReady());
  EXPECT_TRUE(cooldown.isReady());
  EXPECT_TRUE(restore.isReady());
}

// A connectivity change alone is no reason to fetch; the list's age decides. At the first change
// it is 4 s old, at the second 15 s, past the 10 s limit.
TEST_F(SelectionTest, ConnectivityChangeRefreshesOnlyAStaleList) {
  offer({network("n1", 0)});
  loadNetworks();
  const auto calls = rig.manager.networkListContexts.size();
  loop.advance(4s);
  rig.connectivity->report({testsupport::LinkKind::ethernet});
  loop.advance(1s);
  EXPECT_EQ(rig.manager.networkListContexts.size(), calls);

  loop.advance(10s);
  // Another link kind than in the first report.
  rig.connectivity->report({testsupport::LinkKind::wifi});
  loop.advance(1s);
  EXPECT_EQ(rig.manager.networkListContexts.size(), calls + 1);
  EXPECT_TRUE(rig.logged("|Network list refreshed after connectivity change attempt=1/5"));
}

// Each open that fetches is made to fail, so the wait grows from 5 s to 10 s. The fetches fall at
// 0, 5 and 15 s, and the opens at 4, 14 and 16 s are refused.
TEST_F(SelectionTest, NodeMenuRefreshBacksOffAfterFailures) {
  VpnConnectionController::setNetwork(c().selectedNetwork, network("n1", 2));
  // Opens the menu once, fails the fetch if there was one, and tells whether there was.
  const auto open = [&] {
    start(c().refreshSelectedNetworkNodesIfStale());
    loop.drain();
    // Earlier fetches were already answered, so anything pending here came from this open.
    const bool fetched = !rig.manager.nodeCalls.empty();
    if (fetched) {
      EXPECT_TRUE(rig.manager.nodeCalls.front().context.silent);
      answerNodes(std::nullopt);
    }
    return fetched;
  };
  EXPECT_TRUE(open());
  loop.advance(4s);
  EXPECT_FALSE(open());
  loop.advance(1s);
  EXPECT_TRUE(open());  // 5 s after one failure
  loop.advance(9s);
  EXPECT_FALSE(open());
  loop.advance(1s);
  EXPECT_TRUE(open());  // 10 s after two
  loop.advance(1s);
  EXPECT_FALSE(open());
  rig.manager.generation = 2;  // logout or another space: the ladder starts again
  EXPECT_TRUE(open());
}

// The second call arrives while the first still waits for its nodes, and must add neither a node
// fetch nor a user-info refresh.
TEST_F(SelectionTest, UserDataRefreshRunsOnceAtATime) {
  offer({network("n1", 2)});
  VpnConnectionController::setNetwork(c().selectedNetwork, network("n1", 2));
  start(c().refreshNetUserData());
  start(c().refreshNetUserData());
  loop.drain();
  // The flag stays set until the nodes have arrived, and is checked again after the answer.
  EXPECT_TRUE(c().isRefreshingUserData.value());
  ASSERT_EQ(rig.manager.nodeCalls.size(), 1u);
  EXPECT_TRUE(rig.manager.nodeCalls.front().context.silent);
  answerNodes(std::vector{node("a")});
  EXPECT_EQ(rig.userInfoRefreshes, 1);
  EXPECT_FALSE(c().isRefreshingUserData.value());
}

// Pushes are limited by the time since the last push, even when the latency has changed. The first
// goes out at 0 s with 40, the round at 30 s with 80 is held back, and the round at 60 s with 90
// is sent.
TEST_F(SelectionTest, ProbeInfoIsPushedAtMostOnceAMinute) {
  int latency = 40;
  // The prober reads latency by reference on each call, so assigning the variable later changes
  // what the next round measures.
  rig.latencyProber->autoAnswer = [&](const testsupport::ScriptedRoundProber::Call&) {
    NodeLatencyRound round;
    // The same key goes into both the latencies and the probed set, which marks the port as asked
    // and answered.
    round.latencies[portKey("a", 51821)] = latency;
    round.probed.insert(portKey("a", 51821));
    return round;
  };
  VpnConnectionController::setNetwork(c().selectedNetwork, network("n1", 2));
  c().serviceNodeList.assign({node("a")});
  // Connected: the probe mode changes and its round pushes at once.
  rig.vpn->setDisplayDirectly(D::connected);
  // A fresh round with the latency the prober answers now.
  const auto round = [&] {
    // Existing samples would let the next call count as already done, so they are dropped to force
    // a new measurement.
    rig.latency->invalidateSamples();
    loop.run(rig.latency->ensureRoundForCurrentTargets());
    // Runs the work that the finished round left due now, without moving the clock the one-minute
    // limit depends on.
    loop.advance(0ms);
  };
  round();
  ASSERT_EQ(rig.vpn->probeInfoPushes.size(), 1u);
  EXPECT_EQ(rig.vpn->probeInfoPushes[0].networkId, "n1");

  latency = 80;
  loop.advance(30s);
  round();
  EXPECT_EQ(rig.vpn->probeInfoPushes.size(), 1u);  // changed, but only 30 s after the push
  latency = 90;
  loop.advance(30s);
  round();
  ASSERT_EQ(rig.vpn->probeInfoPushes.size(), 2u);
  const auto latencyOf = [&](size_t push) {
    return *rig.vpn->probeInfoPushes[push].payload.at(0).map()->find("latency")->as<double>();
  };
  // The second push is only required to be above 40, so the test does not fix how the samples 80
  // and 90 are combined.
  EXPECT_EQ(latencyOf(0), 40.0);
  EXPECT_GT(latencyOf(1), 40.0);
}

}  // namespace
}  // namespace connection
