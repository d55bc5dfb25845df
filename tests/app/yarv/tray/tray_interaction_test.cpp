// What the tray does when touched: icon clicks, the menu's opening and closing,
// row clicks with their debounce, the switch of network or node, and exit.
#include "app/yarv/tray/tray_manager_util.h"

#include <gtest/gtest.h>

#include "tests/app/yarv/tray/tray_fixture.h"

namespace yarv {
namespace {

using namespace std::chrono_literals;
using connection::NetworkInfo;
using connection::ServiceNodeInfo;

// Controller steps recorded in order; their answers are scripted.
struct Script {
  // One log shared by the scripted steps. Tests compare it as a whole list, so a missing, extra or
  // reordered step fails.
  QStringList calls;
  // The answer has three meanings. True means the tunnel was switched, false means the switch
  // failed and was already reported, and an empty value means switching in place was declined.
  // After an empty value a network change reconnects, while a node change shows an error and keeps
  // the old node.
  std::optional<bool> inPlace = true;
  // Filled when confirm is called without throwing. A test must click and drain before it
  // completes this, since until then the optional is empty.
  std::optional<kit::Completer<bool>> heldConfirm;
  bool holdInPlace = false;
  std::optional<kit::Completer<std::optional<bool>>> heldInPlace;
  bool confirmThrows = false;
  bool disconnectThrows = false;
  // The clock that the click debounce reads, in milliseconds. It is moved by hand and is separate
  // from the loop's virtual time, so loop.advance does not carry a click past the debounce.
  qint64 now = 1'000'000;
  QStringList toasts;
  int windowShows = 0;

  TrayActions actions(connection::VpnConnectionController& c) {
    TrayActions a;
    // Records the call and reports success without moving the display state. A test that needs
    // another state sets it on the rig.
    a.userConnect = [this]() -> kit::Task<bool> {
      calls << "connect";
      co_return true;
    };
    a.userDisconnect = [this]() -> kit::Task<bool> {
      calls << "disconnect";
      if (disconnectThrows) throw std::runtime_error("boom");
      co_return true;
    };
    // Applies the selection as well as recording it, so tests can check the selected network
    // afterwards. The flag is logged as a number, so true reads "await=1".
    a.changeNetwork = [this, &c](NetworkInfo n, bool awaitList) -> kit::Task<void> {
      calls << QString("changeNetwork %1 await=%2").arg(QString::fromStdString(n.id())).arg(awaitList);
      connection::VpnConnectionController::setNetwork(c.selectedNetwork, n);
      co_return;
    };
    a.changeNode = [this, &c](const ServiceNodeInfo& n) {
      calls << "changeNode " + QString::fromStdString(n.id());
      connection::VpnConnectionController::setNode(c.selectedServer, n);
    };
    // Leaves the node list untouched, so a load that was meant to fill an empty list still ends
    // with an empty one.
    a.getServiceNodeList = [this](std::string id) -> kit::Task<void> {
      calls << "getServiceNodeList " + QString::fromStdString(id);
      co_return;
    };
    a.waitForConnectCooldown = [this]() -> kit::Task<void> {
      calls << "waitCooldown";
      co_return;
    };
    a.switchInPlace = [this](bool autoSelect, std::string net, std::string node, std::optional<std::string>,
                             bool isNetwork) -> kit::Task<std::optional<bool>> {
      calls << QString("inPlace %1 %2 auto=%3 network=%4")
                   .arg(QString::fromStdString(net), QString::fromStdString(node))
                   .arg(autoSelect)
                   .arg(isNetwork);
      // With holdInPlace set, the switch stays pending until the test completes heldInPlace, which
      // lets the menu be examined in the middle of a switch. Otherwise the scripted answer is
      // returned at once.
      if (holdInPlace) {
        heldInPlace.emplace();
        auto waiting = heldInPlace->future();
        co_return co_await waiting;
      }
      co_return inPlace;
    };
    a.refreshIfStale = [this](std::string reason) -> kit::Task<void> {
      calls << "refreshIfStale " + QString::fromStdString(reason);
      co_return;
    };
    // The question is logged before the possible throw, so a confirmation that fails still shows
    // up as having been asked.
    a.confirm = [this](QString message, QString, QString) -> kit::Task<bool> {
      calls << "confirm " + message;
      if (confirmThrows) throw std::runtime_error("no runner");
      heldConfirm.emplace();
      auto waiting = heldConfirm->future();
      co_return co_await waiting;
    };
    a.showAndActivateWindow = [this] { ++windowShows; };
    a.errorToast = [this](const QString& text) { toasts << text; };
    a.nowMs = [this] { return now; };
    return a;
  }
};

class TrayInteractionTest : public TrayFixture {
 protected:
  // Selects and signs in before starting, then opens the menu because rows are filled on opening.
  // The calls are cleared last, since opening the menu logs a "refreshIfStale" step that would
  // otherwise lead every expected list.
  void begin() {
    selectFirst();
    tray.login();
    start(script.actions(c()));
    util->setOnMenuItemClick([this](const QString& key) { clicked << key; });
    openMenu();
    script.calls.clear();
  }
  // Changes what the tray sees and runs no connect, so script.calls stays empty for the test that
  // follows.
  void connectDisplay() {
    rig.vpn->setDisplayDirectly(D::connected);
    loop.drain();
  }
  // The key depends on the network's id and user group and not on its node count, so a count of 1
  // also finds "n1", which selectFirst lists with 2.
  QString networkKey(const std::string& id) { return TrayMenuManager::networkItemKey(network(id, 1)); }
  // The least a row needs for handleCheckboxMenuItemClick. Tests use it to call the handler
  // directly instead of clicking through the facility.
  static TrayRow selectionRow(const QString& key) {
    TrayRow row;
    row.key = key;
    row.type = "persistentCheckbox";
    return row;
  }
  Script script;
  QStringList clicked;
};

TEST_F(TrayInteractionTest, IconClicksSignedOutAndIn) {
  selectFirst();
  start(script.actions(c()));
  facility.listener.onLeftMouseDown();
  facility.listener.onRightMouseDown();
  loop.drain();
  // Two clicks while signed out give one window: the left click shows it and the right click does
  // nothing. After sign-in the right click pops up the menu and the count stays at 1.
  EXPECT_EQ(script.windowShows, 1);
  EXPECT_EQ(facility.popUps, 0);
  tray.login();
  facility.listener.onRightMouseDown();
  loop.drain();
  EXPECT_EQ(facility.popUps, 1);
  EXPECT_TRUE(util->isMenuOpen());
  EXPECT_TRUE(script.calls.contains("refreshIfStale tray_menu_opened"));
  EXPECT_EQ(script.windowShows, 1);
}

TEST_F(TrayInteractionTest, MenuClosedBeforePopUpReturnsLeavesNoWatcher) {
  selectFirst();
  tray.login();
  start(script.actions(c()));
  // The pop-up is held open so that the close event arrives before the opening step has returned.
  // When that step resumes it must see that the menu is already closed, or it would register a
  // latency watcher that no later close removes.
  facility.holdPopUp = true;
  facility.listener.onLeftMouseDown();
  loop.drain();
  facility.listener.onMenuClosed();
  facility.releasePopUp();
  loop.drain();
  EXPECT_FALSE(util->isMenuOpen());
  EXPECT_FALSE(rig.latency->hasWatcher(TrayManagerUtil::kWatcher));
  // Open normally: watched until closed.
  facility.holdPopUp = false;
  openMenu();
  EXPECT_TRUE(rig.latency->hasWatcher(TrayManagerUtil::kWatcher));
  facility.listener.onMenuClosed();
  EXPECT_FALSE(rig.latency->hasWatcher(TrayManagerUtil::kWatcher));
}

TEST_F(TrayInteractionTest, ClickRoutingAndDebounce) {
  begin();
  EXPECT_EQ(trayMenuKeyFromValue("open_main"), TrayMenuKey::openMain);
  EXPECT_EQ(trayMenuKeyFromValue("account_settings"), TrayMenuKey::accountSettings);
  EXPECT_EQ(trayMenuKeyFromValue("network_abc"), TrayMenuKey::unknown);
  // The metrics row and the two submenu parents carry keys but stand for no action, so forwarding
  // them must not reach the click callback.
  for (const char* ignored : {"tray_status_metrics", "network_selection", "node_selection"})
    util->forwardMenuClick(ignored);
  EXPECT_TRUE(clicked.isEmpty());

  facility.click("open_main");
  // With the first click at time 0, this one comes at 299 ms and is dropped. The next comes at 599
  // ms, which is 300 ms after the dropped click, so it is accepted whichever of the two clicks the
  // wait is counted from.
  script.now += 299;
  facility.click("open_main");
  EXPECT_EQ(clicked, QStringList({"open_main"}));
  script.now += 300;
  facility.click("open_main");
  facility.click("exit");  // another key is not debounced
  EXPECT_EQ(clicked, QStringList({"open_main", "open_main", "exit"}));
}

TEST_F(TrayInteractionTest, ConnectSwitchIgnoredWhileBusyOrLocked) {
  begin();
  // Five separate reasons for the switch to refuse a click. They are set up one at a time so that
  // each has to block on its own.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"connecting", [&] { rig.vpn->setDisplayDirectly(D::connecting); }},
      {"disconnecting", [&] { rig.vpn->setDisplayDirectly(D::disconnecting); }},
      {"cooldown", [&] { c().startConnectCooldown(); }},
      {"action lock", [&] { c().isConnectionActionInProgress.set(true); }},
      {"switching", [&] { c().isConnectionTransactionInProgress.set(true); }},
  };
  for (const auto& [what, arrange] : cases) {
    SCOPED_TRACE(what);
    arrange();
    // Moves the clock well past the debounce, so a click that goes missing was stopped by the
    // state under test and not by an earlier click.
    script.now += 1000;
    util->forwardMenuClick("system_proxy");
    EXPECT_TRUE(clicked.isEmpty());
    // Four seconds outlast the connect cooldown. The locks and the display state do not expire
    // with time and are reset by hand, so the next case starts from an idle tray.
    loop.advance(4s);
    c().isConnectionActionInProgress.set(false);
    c().isConnectionTransactionInProgress.set(false);
    rig.vpn->setDisplayDirectly(D::idle);
  }
  script.now += 1000;
  // The same click goes through once nothing blocks it, which shows that the refusals above came
  // from the arranged states.
  util->forwardMenuClick("system_proxy");
  EXPECT_EQ(clicked, QStringList({"system_proxy"}));
}

TEST_F(TrayInteractionTest, NetworkWhileConnectedAsksAndANoChangesNothing) {
  begin();
  connectDisplay();
  facility.click(networkKey("n2"));
  loop.drain();
  // Until the question is answered, nothing but the question itself may have happened: no switch
  // in place and no change of selection.
  ASSERT_EQ(script.calls.size(), 1);
  EXPECT_EQ(script.calls[0], "confirm " + i18n::tr("trayConfirmSwitchMessage", {{"target", "Net n2"}}));
  // A second click while asking is dropped.
  facility.click(networkKey("n2"));
  loop.drain();
  EXPECT_EQ(script.calls.size(), 1);
  script.heldConfirm->complete(false);
  loop.drain();
  EXPECT_EQ(script.calls.size(), 1);
  EXPECT_EQ(c().selectedNetwork.value()->id(), "n1");
  EXPECT_FALSE(c().isConnectionTransactionInProgress.value());

  // A failed confirmation stops as a "no" does.
  script.confirmThrows = true;
  facility.click(networkKey("n2"));
  loop.drain();
  EXPECT_EQ(c().selectedNetwork.value()->id(), "n1");
  // The selection lock has to be released on the failing path too. If it stayed, later clicks on
  // networks and nodes would be ignored.
  EXPECT_FALSE(util->isSelectionLockedNow());
  EXPECT_EQ(script.calls.filter("inPlace").size(), 0);
}

TEST_F(TrayInteractionTest, NetworkWhileConnectedSwitchesInPlaceAfterYes) {
  begin();
  connectDisplay();
  facility.click(networkKey("n2"));
  loop.drain();
  script.heldConfirm->complete(true);
  loop.drain();
  // The tunnel moves first and the selection follows, so a failed switch would not leave the menu
  // naming a network that is not in use. A network is entered through its "Auto" node, hence
  // auto=1, and the node list is not awaited while connected.
  EXPECT_EQ(script.calls, QStringList({"confirm " + i18n::tr("trayConfirmSwitchMessage", {{"target", "Net n2"}}),
                                       "inPlace n2 Auto auto=1 network=1", "changeNetwork n2 await=0"}));
  EXPECT_FALSE(util->isSwitching());
  EXPECT_FALSE(c().isConnectionTransactionInProgress.value());
}

TEST_F(TrayInteractionTest, NetworkOfAnotherTunnelKindReconnects) {
  begin();
  connectDisplay();
  // An empty answer means the running tunnel cannot be moved to this network, so the tray has to
  // take it down and connect again.
  script.inPlace = std::nullopt;
  // While switching the header shows the target.
  facility.click(networkKey("n2"));
  loop.drain();
  script.heldConfirm->complete(true);
  loop.drain();
  // mid(1) skips the confirmation. The selection changes between the disconnect and the connect,
  // so the new connection goes to "n2", and the cooldown is waited out before connecting.
  EXPECT_EQ(script.calls.mid(1), QStringList({"inPlace n2 Auto auto=1 network=1", "disconnect",
                                              "changeNetwork n2 await=0", "waitCooldown", "connect"}));
  EXPECT_FALSE(util->isSwitching());
}

TEST_F(TrayInteractionTest, NodeWhileConnectedSwitchesInPlaceOrKeepsTheNode) {
  begin();
  connectDisplay();
  facility.click("node_n1_b");
  loop.drain();
  // Changing the node within the current network asks no question, so the first logged step is the
  // switch itself.
  EXPECT_EQ(script.calls, QStringList({"inPlace n1 b auto=0 network=0", "changeNode b"}));
  EXPECT_EQ(c().selectedServer.value().id(), "b");

  script.calls.clear();
  // Unlike a network, a node that cannot be switched in place does not cause a reconnect: the user
  // gets an error toast and the selection stays on "b".
  script.inPlace = std::nullopt;  // declined
  facility.click("node_n1_a");
  loop.drain();
  EXPECT_EQ(script.calls, QStringList({"inPlace n1 a auto=0 network=0"}));
  EXPECT_EQ(script.toasts, QStringList({i18n::tr("connectionVpnError")}));
  EXPECT_EQ(c().selectedServer.value().id(), "b");

  script.calls.clear();
  script.inPlace = false;  // failed: already reported
  facility.click("node_n1_a");
  loop.drain();
  EXPECT_EQ(script.calls, QStringList({"inPlace n1 a auto=0 network=0"}));
  // The count is still 1 from the declined switch before. A false answer adds no second toast,
  // because that failure has already been shown.
  EXPECT_EQ(script.toasts.size(), 1);
  EXPECT_FALSE(c().isConnectionTransactionInProgress.value());
}

TEST_F(TrayInteractionTest, WhileDisconnectedOnlyTheSelectionChanges) {
  begin();
  facility.click("node_n1_b");
  loop.drain();
  EXPECT_EQ(script.calls, QStringList({"changeNode b"}));
  script.calls.clear();
  facility.click(networkKey("n2"));
  loop.drain();
  // Without a tunnel there is nothing to confirm or to switch, and the node list is awaited here
  // (await=1), unlike in the connected case.
  EXPECT_EQ(script.calls, QStringList({"changeNetwork n2 await=1"}));
  // The same selection does nothing.
  script.calls.clear();
  // The scripted changeNetwork has already made "n2" the selection, so this click names the
  // current network and must leave no step in the log.
  util->handleCheckboxMenuItemClick(selectionRow(networkKey("n2")));
  loop.drain();
  EXPECT_TRUE(script.calls.isEmpty());
}

TEST_F(TrayInteractionTest, NodeWithoutConnectableNodesLoadsTheListFirst) {
  begin();
  c().serviceNodeList.clear();  // the row is still the one shown before the list went
  util->handleCheckboxMenuItemClick(selectionRow("node_n1_b"));
  loop.drain();
  // The scripted load leaves the list empty, yet "b" is still selected: the target comes from the
  // row that was clicked and not from the reloaded list.
  EXPECT_EQ(script.calls, QStringList({"getServiceNodeList n1", "changeNode b"}));
  // The filter matches parts of strings, so it would catch "disconnect" as well as "connect".
  EXPECT_TRUE(script.calls.filter("connect").isEmpty());
}

TEST_F(TrayInteractionTest, TemporaryHeaderShowsTheActionAtOnce) {
  begin();
  // The controller's state stays idle throughout. The temporary state alone changes the header and
  // blocks the switch, and clearing it brings the idle header back.
  loop.run(util->showTemporaryStatusHeaderState(D::connecting));
  EXPECT_EQ(label("system_proxy"), i18n::tr("trayConnectingToNetwork", {{"name", "Net n1"}}));
  EXPECT_EQ(facility.row("system_proxy")->toolTip, "traySwitch:true:true:false:normal");
  util->forwardMenuClick("system_proxy");
  EXPECT_TRUE(clicked.isEmpty()) << "the switch waits while the header shows connecting";
  loop.run(util->clearTemporaryStatusHeaderState());
  EXPECT_EQ(label("system_proxy"), i18n::tr("trayDisconnected"));
}

TEST_F(TrayInteractionTest, ControllerEndingTheSwitchEndsTheTrays) {
  begin();
  connectDisplay();
  // Keeps the switch waiting for its answer, so the menu can be checked between the click and the
  // result.
  script.holdInPlace = true;
  facility.click("node_n1_b");
  loop.drain();
  ASSERT_TRUE(util->isSwitching());
  // While switching: the target is checked, the header says so, rows are locked.
  EXPECT_TRUE(facility.row("node_n1_b")->checked);
  EXPECT_FALSE(facility.row("node_n1_a")->checked);
  EXPECT_EQ(label("system_proxy"), i18n::tr("traySwitchingNetworkNode"));
  // The value already names the target, although the controller's selected node is still "a" until
  // the switch succeeds.
  EXPECT_EQ(label("node_selection"), "Beta");
  EXPECT_TRUE(disabled("node_n1_a"));
  util->forwardMenuClick("system_proxy");
  EXPECT_FALSE(clicked.contains("system_proxy"));
  // The controller's watchdog ends the transaction: the tray's ends with it.
  c().isConnectionTransactionInProgress.set(false);
  loop.drain();
  EXPECT_FALSE(util->isSwitching());
  EXPECT_EQ(label("system_proxy"), i18n::tr("trayConnected"));
  // The check mark returns to "a" because changeNode never ran, so the controller's selection did
  // not move.
  EXPECT_TRUE(facility.row("node_n1_a")->checked);
  // Answers the switch after the tray has given up on it, so the waiting coroutine can run to its
  // end and is not left suspended.
  script.heldInPlace->complete(true);
  loop.drain();
}

TEST_F(TrayInteractionTest, ExitDisconnectsThenEndsWithZero) {
  begin();
  // Exit uses the fixture's own disconnect hook and not the scripted userDisconnect action, so the
  // step is recorded here.
  exitDisconnect = [this]() -> kit::Task<bool> {
    script.calls << "disconnect";
    if (script.disconnectThrows) throw std::runtime_error("boom");
    co_return true;
  };
  loop.run(menu->handleExitApp());
  EXPECT_EQ(exitCodes, std::vector<int>({0}));
  EXPECT_EQ(exitStops, 0);
  script.disconnectThrows = true;
  loop.run(menu->handleExitApp());
  // The recorded endProcess does not end anything, so codes add up: one 0 from the first exit and
  // one from the second. The failed disconnect still ends with 0, but the tunnel is stopped
  // directly first.
  EXPECT_EQ(exitCodes, std::vector<int>({0, 0}));
  EXPECT_EQ(exitStops, 1);
  EXPECT_EQ(logs.filter("warning|tray.menu|Tray exit disconnect failed error=boom").size(), 1);
}

}  // namespace
}  // namespace yarv
