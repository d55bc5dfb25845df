// The connection page's controller on virtual time: which taps and choices it
// ignores, and the disconnect, cooldown, reconnect and settle of a switch.
#include "app/shared/modules/connection/page/common_connection_controller.h"

#include <gtest/gtest.h>

#include "app/kit/locator.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "tests/app/shared/modules/connection/control/selection_fixture.h"

namespace connection {
namespace {

using namespace std::chrono_literals;
using app::UserLoginStorage;
using D = VpnDisplayState;

// The page is built on the rig's VPN controller, latency manager and log, so a test can drive the
// display state through `rig` and read the result through `c()`. Network "n1" and nodes "a" and
// "b" are put straight into the controller, which gives every test a selection to start from.
class PageTest : public SelectionFixture {
 protected:
  PageTest() {
    CommonConnectionConfig config;
    config.vpn = rig.controller;
    config.latency = rig.latency.get();
    config.log = rig.log;
    page = std::make_shared<CommonConnectionController>(config);
    VpnConnectionController::setNetwork(c().selectedNetwork, network("n1", 2));
    c().serviceNodeList.assign({node("a"), node("b")});
  }
  // The locator is one instance for the whole process, so a page registered by `open()` has to be
  // taken out again or the next test would find it.
  ~PageTest() override { kit::Locator::instance().remove<CommonConnectionController>(); }
  void open() {
    kit::Locator::instance().put(page);
    loop.drain();
  }
  // Gives an empty optional when the tap has not finished after one drain. The helper lambda
  // captures nothing and takes the task and the result pointer as parameters, which live in the
  // coroutine frame. A tap that is still waiting can therefore write its answer after this method
  // has returned.
  std::optional<bool> tap() {
    auto answer = std::make_shared<std::optional<bool>>();
    [](kit::Task<bool> t, auto out) -> kit::Task<void> { *out = co_await t; }(page->onVpnButtonTap(), answer);
    loop.drain();
    return *answer;
  }
  std::shared_ptr<CommonConnectionController> page;
};

TEST_F(PageTest, TapGating) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool disconnects;
  };
  // The first five states lock the button. In the last three the tunnel is up or being restored,
  // and the tap disconnects.
  const Case cases[] = {
      {"cooldown", [&] { c().startConnectCooldown(); }, false},
      {"switch running", [&] { c().isConnectionTransactionInProgress.set(true); }, false},
      {"checks or a disconnect running", [&] { c().isConnectionActionInProgress.set(true); }, false},
      {"connecting", [&] { rig.vpn->setDisplayDirectly(D::connecting); }, false},
      {"disconnecting", [&] { rig.vpn->setDisplayDirectly(D::disconnecting); }, false},
      {"connected", [&] { rig.vpn->setDisplayDirectly(D::connected); }, true},
      {"reconnecting", [&] { rig.vpn->setDisplayDirectly(D::reconnecting); }, true},
      {"unhealthy", [&] { rig.vpn->setDisplayDirectly(D::unhealthy); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig.lines.clear();
    rig.vpn->stops.clear();
    c.arrange();
    // A tap that is ignored and one that disconnects both answer false, so the stop count and the
    // log line below tell them apart.
    EXPECT_EQ(tap(), std::optional<bool>(false));
    EXPECT_EQ(rig.vpn->stops.size(), c.disconnects ? 1u : 0u);
    EXPECT_EQ(rig.logged("vpn.action|VPN button tap ignored, connection action locked"), !c.disconnects);
    if (c.disconnects) EXPECT_TRUE(rig.logged("vpn.action|用户点击按钮：执行断连操作"));
    EXPECT_TRUE(rig.manager.nodeCalls.empty());  // never a connect
    // Four seconds outlast the 3 s cooldown that the first case and each disconnect start.
    // Together with releasing the flags and going back to idle, this keeps one case from locking
    // the next.
    loop.advance(4s);
    // Needs `this->` because the loop variable `c` hides the fixture's method of the same name.
    this->c().releaseConnectionActionLocks("test");
    rig.vpn->setDisplayDirectly(D::idle);
  }
  // Idle and free: the tap connects.
  rig.lines.clear();
  // Written out instead of calling `tap()`, since the connect waits for the node list. `tap()`
  // would return a copy taken before `answerNodes` lets the task finish, while this pointer can be
  // read afterwards.
  auto answer = std::make_shared<std::optional<bool>>();
  [](kit::Task<bool> t, auto out) -> kit::Task<void> { *out = co_await t; }(page->onVpnButtonTap(), answer);
  loop.drain();
  EXPECT_TRUE(rig.logged("vpn.action|用户点击按钮：执行连接操作"));
  answerNodes(std::vector{node("a")});
  EXPECT_EQ(*answer, std::optional<bool>(true));
}

TEST_F(PageTest, NodeAndNetworkChoices) {
  c().changeNode(node("a"));
  page->onNodeSelected(node("b"));  // idle: only stored
  EXPECT_EQ(UserLoginStorage::getServerID(), "b");
  EXPECT_TRUE(rig.vpn->starts.empty());
  for (D shown : {D::idle, D::connected}) {
    rig.vpn->setDisplayDirectly(shown);
    page->onNodeSelected(node("b"));  // already selected: nothing in any state
    loop.drain();
    EXPECT_TRUE(rig.vpn->switches.empty());
  }
  rig.vpn->setDisplayDirectly(D::idle);

  rig.lines.clear();
  // "n1" with the default group is what the constructor selected, so the choice is skipped and
  // only logged.
  start(page->onNetworkSelected(network("n1", 2)));
  EXPECT_TRUE(rig.logged("vpn.action|网络选择跳过（与当前选中/已连接一致）"));
  // The same id in another user group is another network.
  start(page->onNetworkSelected(network("n1", 2, true, "other")));
  loop.drain();
  EXPECT_EQ(c().selectedNetwork.value()->usergroup(), "other");
  EXPECT_EQ(UserLoginStorage::getNetworkUserGroup(), std::optional<QString>("other"));

  // While connected, a node choice switches in place and then stores it.
  rig.vpn->setDisplayDirectly(D::connected);
  page->onNodeSelected(node("a"));
  loop.drain();
  ASSERT_EQ(rig.vpn->switches.size(), 1u);
  // The switch carries the group chosen a few lines above, not the one the fixture started with.
  EXPECT_EQ(rig.vpn->switches[0].userGroup, std::optional<std::string>("other"));
  EXPECT_EQ(UserLoginStorage::getServerID(), "a");
  EXPECT_FALSE(c().isConnectionTransactionInProgress.value());
}

TEST_F(PageTest, SwitchByRestartTimeline) {
  rig.vpn->setDisplayDirectly(D::connected);
  // The clock starts here. The disconnect is done at 0 ms and starts a 3 s cooldown, the connect
  // returns at 3000 ms, the tunnel is up at 5500 ms and the switch has settled by 5600 ms.
  start(page->switchNodeByRestart(node("b")));
  loop.drain();
  EXPECT_TRUE(rig.logged("vpn.switch|switch txn: selection applied at 0ms preserveSession=true"));
  EXPECT_TRUE(rig.logged("vpn.switch|switch txn: disconnect done at 0ms"));
  EXPECT_TRUE(c().isConnectionTransactionInProgress.value());
  loop.advance(2'900ms);
  EXPECT_EQ(rig.countLines("switch txn: cooldown done"), 0u);
  loop.advance(100ms);  // the rest of the 3 s cooldown the disconnect started
  EXPECT_TRUE(rig.logged("vpn.switch|switch txn: cooldown done at 3000ms, connecting"));
  // The reconnect asks for the node list again, and the answer must contain "b" for the chosen
  // node to be still available.
  answerNodes(std::vector{node("a"), node("b")});
  EXPECT_TRUE(rig.logged("vpn.switch|switch txn: connect returned=true at 3000ms"));
  EXPECT_EQ(c().vpnDisplayState.value(), D::connecting);
  loop.advance(2'500ms);
  rig.vpn->setDisplayDirectly(D::connected);  // up again at 5.5 s
  loop.advance(100ms);
  EXPECT_FALSE(c().isConnectionTransactionInProgress.value());
  // The connect's own cooldown ended at 6 s; the switch adds 1 s from settling.
  loop.advance(700ms);
  // This is 6.3 s after the start, past the 6 s at which the connect's own cooldown ends, so only
  // the extra second after settling can keep it active. At 6.6 s that has run out too.
  EXPECT_TRUE(c().isConnectCooldownActive.value());
  loop.advance(300ms);
  EXPECT_FALSE(c().isConnectCooldownActive.value());
  EXPECT_EQ(UserLoginStorage::getServerID(), "b");
}

TEST_F(PageTest, AFailedReconnectEndsThePreservedSession) {
  rig.vpn->setDisplayDirectly(D::connected);
  // Any value other than 0 would do: it lets the check below see that the connection time, kept
  // through the disconnect for the session, is cleared once the reconnect fails.
  rig.vpn->connectedAtMs().set(1'000);
  start(page->switchNodeByRestart(node("b")));
  loop.advance(3s);
  answerNodes(std::vector<ServiceNodeInfo>{});  // the network has no node any more: no reconnect
  loop.drain();
  EXPECT_TRUE(rig.logged("vpn.switch|switch txn: connect returned=false at 3000ms"));
  EXPECT_EQ(rig.vpn->connectedAtMs().value(), 0);
  EXPECT_FALSE(c().isConnectionTransactionInProgress.value());
}

TEST_F(PageTest, SettleWaitEndsWhenASeenAttemptEnds) {
  // Returns how long the wait took in virtual milliseconds, with `midway` run after 400 ms. The
  // loop then moves in steps of 100 ms, so the result is a multiple of 100 and is rounded up to
  // the next step.
  const auto settle = [&](std::function<void()> midway) {
    const auto startedAt = loop.now();
    auto done = std::make_shared<bool>(false);
    [](kit::Task<void> t, std::shared_ptr<bool> d) -> kit::Task<void> {
      co_await t;
      *d = true;
    }(page->waitForSwitchReconnectSettled(), done);
    loop.advance(400ms);
    midway();
    while (!*done) loop.advance(100ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - startedAt).count();
  };
  rig.vpn->setDisplayDirectly(D::connecting);
  // The attempt is seen as connecting and ends at 400 ms, so the wait must be over within the next
  // step, at 500 ms at the latest.
  EXPECT_LE(settle([&] { rig.vpn->setDisplayDirectly(D::disconnected); }), 500);
  // Never seen busy: an idle display waits the full 10 s.
  rig.vpn->setDisplayDirectly(D::idle);
  EXPECT_EQ(settle([] {}), 10'000);
}

TEST_F(PageTest, NodeMenuWatcherIsAddedOnceAndRemovedOnClose) {
  open();
  page->onNodeMenuStateChanged(true);
  loop.drain();
  // The number of probes after the first opening. A second "open" event must leave it unchanged,
  // which shows that it neither adds a watcher nor starts another round.
  const auto rounds = rig.latencyProber->calls.size();
  page->onNodeMenuStateChanged(true);
  loop.drain();
  EXPECT_EQ(rig.latencyProber->calls.size(), rounds);
  EXPECT_TRUE(rig.latency->hasWatcher("home_node_dropdown"));
  // The fixture still holds the page through its own pointer, so the watcher goes because of the
  // removal from the locator and not because the page is destroyed.
  kit::Locator::instance().remove<CommonConnectionController>();
  EXPECT_FALSE(rig.latency->hasWatcher("home_node_dropdown"));
}

}  // namespace
}  // namespace connection
