// The tray menu model and its conversion to rows against the recording facility.
#include "app/yarv/tray/tray_menu_manager.h"

#include <gtest/gtest.h>

#include "tests/app/yarv/tray/tray_fixture.h"

namespace yarv {
namespace {

using namespace std::chrono_literals;
// The ASCII unit separator, which splits one label into its parts. A network row, for example,
// joins its name, node count and tone with it.
const QChar kSep(0x1F);

class TrayMenuTest : public TrayFixture {};

TEST_F(TrayMenuTest, SignedOutHasNoRowsAndFirstPopUpAfterSignInHasTheFullMenu) {
  // Starts while signed out although a network and nodes are already selected, so the empty menu
  // is due to the missing sign-in alone.
  selectFirst();
  start();
  EXPECT_TRUE(facility.rows.empty());
  EXPECT_EQ(facility.icon, "packages/shared/assets/images/yarv_logo_no_login.png");
  EXPECT_EQ(facility.toolTip, QString());
  facility.listener.onRightMouseDown();  // signed out: nothing
  loop.drain();
  EXPECT_EQ(facility.popUps, 0);

  tray.login();
  loop.drain();
  EXPECT_TRUE(facility.rows.empty()) << "a closed menu is not rebuilt";
  EXPECT_EQ(facility.icon, "packages/shared/assets/images/yarv_logo_disconnected.png");
  openMenu();
  EXPECT_EQ(facility.popUps, 1);
  EXPECT_EQ(keys(), QStringList({"system_proxy", "tray_status_separator", "network_selection", "node_selection",
                                 "separator_main", "open_main", "privacy_check", "more_settings", "exit"}));
  EXPECT_EQ(label("open_main"), i18n::tr("openMain"));
  EXPECT_EQ(facility.row("network_selection")->type, "valueSubmenu");
  EXPECT_EQ(label("network_selection"), i18n::tr("trayNetwork", {{"name", "Net n1"}}));
  EXPECT_EQ(label("node_selection"), "Alpha");
  // Node rows: Auto first, then the nodes, checked on the selection, persistent.
  const auto& nodes = facility.row("node_selection")->submenu;
  // The two nodes from selectFirst plus the leading Auto row give three.
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].key, "node_n1_Auto");
  EXPECT_EQ(nodes[1].key, "node_n1_a");
  EXPECT_TRUE(nodes[1].checked);
  EXPECT_FALSE(nodes[0].checked);
  EXPECT_EQ(nodes[1].type, "persistentCheckbox");
  EXPECT_EQ(nodes[1].toolTip, "") << "disconnected: the menu stays open";
  // Every row has its own id.
  std::set<int> ids;
  // A std::function, because the walk has to call itself for submenus. Inserting into the set
  // reports a duplicate, so an id repeated at any depth fails with the key of the row that
  // repeated it.
  std::function<void(const std::vector<TrayRow>&)> collect = [&](const auto& rows) {
    for (const auto& r : rows) {
      EXPECT_TRUE(ids.insert(r.id).second) << r.key.toStdString();
      collect(r.submenu);
    }
  };
  collect(facility.rows);
  // Sign-out switches the icon at once.
  tray.logout();
  loop.drain();
  EXPECT_EQ(facility.icon, "packages/shared/assets/images/yarv_logo_no_login.png");
}

TEST_F(TrayMenuTest, StatusHeaderByState) {
  selectFirst();
  tray.login();
  start();
  rig.traffic.uploadTotal.set("1.50");
  rig.traffic.downloadTotal.set("2.00");
  rig.traffic.uploadUnit.set("MB");
  rig.traffic.downloadUnit.set("GB");
  // The tip packs the switch's state into one string: whether it is shown, whether it is on,
  // whether it can be clicked, and its tone. The last three fields say whether the metrics row
  // exists, whether it includes a latency, and whether the network and node rows can be used.
  struct Case {
    D state;
    bool switching;
    const char* title;
    const char* tip;
    bool metrics;
    bool latency;
    bool rowsEnabled;
  };
  // The last two cases show that a running switch overrides the display state. Idle then looks
  // switched on but locked, with metrics, and unhealthy loses its error tone.
  const Case cases[] = {
      {D::idle, false, "trayDisconnected", "traySwitch:true:false:true:normal", false, false, true},
      {D::disconnected, false, "trayDisconnected", "traySwitch:true:false:true:normal", false, false, true},
      {D::connecting, false, "trayConnectingToNetwork", "traySwitch:true:true:false:normal", false, false, false},
      {D::connected, false, "trayConnected", "traySwitch:true:true:true:normal", true, true, true},
      {D::disconnecting, false, "trayDisconnectingFromNetwork", "traySwitch:true:false:false:normal", false, false,
       false},
      {D::reconnecting, false, "reconnecting", "traySwitch:true:true:true:error", true, false, true},
      {D::unhealthy, false, "connectionUnhealthy", "traySwitch:true:true:true:error", true, false, true},
      {D::unhealthy, true, "traySwitchingNetworkNode", "traySwitch:true:true:false:normal", true, false, false},
      {D::idle, true, "traySwitchingNetworkNode", "traySwitch:true:true:false:normal", true, false, false},
  };
  // Opened once before the loop and left open, so each change of state rebuilds the rows after the
  // drain.
  openMenu();
  for (const auto& k : cases) {
    SCOPED_TRACE(connection::vpnDisplayStateText(k.state) + (k.switching ? " switching" : ""));
    rig.vpn->setDisplayDirectly(k.state);
    c().isConnectionTransactionInProgress.set(k.switching);
    loop.drain();
    EXPECT_EQ(label("system_proxy"), i18n::tr(k.title, {{"name", "Net n1"}}));
    EXPECT_EQ(facility.row("system_proxy")->toolTip, k.tip);
    EXPECT_EQ(facility.row("system_proxy")->type, "statusHeader");
    const auto* metrics = facility.row("tray_status_metrics");
    // The row has to be missing altogether in states without metrics; an empty label would not do.
    ASSERT_EQ(metrics != nullptr, k.metrics);
    if (metrics) {
      const QString traffic = QString("↑ 1.50 MB   ↓ 2.00 GB");
      // Connected gives "↑ 1.50 MB   ↓ 2.00 GB", the separator and "-- ms", since no probe has
      // answered yet. Reconnecting and unhealthy show the traffic part alone.
      EXPECT_EQ(metrics->label, k.latency ? traffic + kSep + "-- ms" : traffic);
    }
    EXPECT_EQ(!disabled("network_selection"), k.rowsEnabled);
    EXPECT_EQ(!disabled("node_n1_b"), k.rowsEnabled);
  }
  c().isConnectionTransactionInProgress.set(false);
  rig.vpn->setDisplayDirectly(D::connected);
  c().updateUdpProbeLatency(42);
  loop.drain();
  EXPECT_TRUE(label("tray_status_metrics").endsWith(kSep + QString("42 ms")));
  // The cooldown disables the switch everywhere and the rows while connected.
  c().startConnectCooldown();
  loop.drain();
  EXPECT_EQ(facility.row("system_proxy")->toolTip, "traySwitch:true:true:false:normal");
  EXPECT_TRUE(disabled("node_n1_b"));
  EXPECT_TRUE(disabled(TrayMenuManager::networkItemKey(network("n2", 1))));
}

TEST_F(TrayMenuTest, HeaderShowsConnectingWhileTheConnectsPreChecksRun) {
  selectFirst();
  tray.login();
  start();
  openMenu();
  const QString connecting = i18n::tr("trayConnectingToNetwork", {{"name", "Net n1"}});
  // A connect whose node-list check waits on a slow manager: the state machine has not moved yet.
  for (const D before : {D::idle, D::disconnected}) {
    SCOPED_TRACE(connection::vpnDisplayStateText(before));
    rig.vpn->setDisplayDirectly(before);
    // Lets a cooldown left by an earlier attempt run out, so the connect gets as far as its
    // node-list check.
    loop.advance(4s);
    // Named in full because TrayFixture declares its own start, which hides the one from the base
    // class that runs a task.
    connection::SelectionFixture::start(c().userConnect());
    loop.drain();
    ASSERT_TRUE(c().isConnectionActionInProgress.value());
    // The display state has not changed, so the connecting header can come only from the action
    // lock together with a resting state.
    ASSERT_EQ(c().vpnDisplayState.value(), before);
    EXPECT_EQ(label("system_proxy"), connecting);
    EXPECT_EQ(facility.row("system_proxy")->toolTip, "traySwitch:true:true:false:normal");
    EXPECT_TRUE(disabled("node_n1_b"));
    // Refused: back to disconnected at once.
    answerNodes(std::nullopt);
    EXPECT_FALSE(c().isConnectionActionInProgress.value());
    EXPECT_EQ(label("system_proxy"), i18n::tr("trayDisconnected"));
  }

  // Allowed: the tunnel starts and the header stays on connecting throughout.
  loop.advance(4s);
  connection::SelectionFixture::start(c().userConnect());
  loop.drain();
  EXPECT_EQ(label("system_proxy"), connecting);
  answerNodes(std::vector<connection::ServiceNodeInfo>{node("a", "Alpha"), node("b", "Beta")});
  EXPECT_EQ(c().vpnDisplayState.value(), D::connecting);
  EXPECT_EQ(label("system_proxy"), connecting);

  // A disconnect holds the same lock but is never shown as connecting.
  loop.advance(4s);
  rig.vpn->setDisplayDirectly(D::connected);
  // Holds the stop, so the disconnect keeps its lock long enough for the header to be checked in
  // between.
  rig.vpn->stopAnswer = testsupport::FakeVpnService::Answer::held;
  connection::SelectionFixture::start(c().userDisconnect());
  loop.drain();
  EXPECT_NE(label("system_proxy"), connecting);
  // A true result confirms that a stop really was being held, so the check before it did look at
  // an unfinished disconnect.
  ASSERT_TRUE(rig.vpn->releaseStop());
  loop.drain();
  EXPECT_FALSE(c().isConnectionActionInProgress.value());
  EXPECT_EQ(label("system_proxy"), i18n::tr("trayDisconnected"));
}

TEST_F(TrayMenuTest, WithoutSelectionTheSwitchHidesAndTheNodeMenuIsDisabled) {
  rig.virtualNetwork->networkList.assign({network("n1", 2)});
  tray.login();
  start();
  openMenu();
  // The first flag is false, so the switch is hidden: with no network and no node selected there
  // is nothing to connect to.
  EXPECT_EQ(facility.row("system_proxy")->toolTip, "traySwitch:false:false:false:normal");
  EXPECT_EQ(label("network_selection"), i18n::tr("traySelectNetwork"));
  EXPECT_EQ(label("node_selection"), i18n::tr("traySelectNode"));
  EXPECT_TRUE(disabled("node_selection"));
  EXPECT_FALSE(disabled("network_selection"));
  // A selected network with an empty node list hides the switch too.
  connection::VpnConnectionController::setNetwork(c().selectedNetwork, network("n1", 2));
  loop.drain();
  EXPECT_EQ(facility.row("system_proxy")->toolTip, "traySwitch:false:false:false:normal");
}

TEST_F(TrayMenuTest, AutoRowFollowsTheNetworkAndZeroNodesDisableIt) {
  tray.login();
  rig.virtualNetwork->networkList.assign({network("n1", 0, true), network("n2", 3, false)});
  connection::VpnConnectionController::setNetwork(c().selectedNetwork, network("n1", 0, true));
  start();
  openMenu();
  const QString n1 = TrayMenuManager::networkItemKey(network("n1", 0));
  EXPECT_TRUE(disabled(n1));
  // The label reads "Net n1", then the count "0", then the tone "secondary", joined by the
  // separator. A network without nodes keeps its row, which is merely disabled.
  EXPECT_EQ(label(n1), "Net n1" + QString(kSep) + "0" + kSep + "secondary");
  ASSERT_NE(facility.row("node_n1_Auto"), nullptr);
  EXPECT_TRUE(disabled("node_n1_Auto"));
  EXPECT_FALSE(disabled("node_selection")) << "a disabled Auto row still makes the list non-empty";

  // This network has automatic selection off, so it must have no Auto row at all, in contrast to
  // the disabled one of "n1".
  connection::VpnConnectionController::setNetwork(c().selectedNetwork, network("n2", 3, false));
  c().serviceNodeList.assign({node("x")});
  loop.drain();
  EXPECT_EQ(facility.row("node_n2_Auto"), nullptr);
  EXPECT_NE(facility.row("node_n2_x"), nullptr);
}

TEST_F(TrayMenuTest, SameIdInTwoUserGroupsGetsTwoKeysCheckedApart) {
  tray.login();
  const auto a = network("same", 1, true, "groupA");
  const auto b = network("same", 1, true, "groupB");
  rig.virtualNetwork->networkList.assign({a, b});
  connection::VpnConnectionController::setNetwork(c().selectedNetwork, b);
  start();
  openMenu();
  // The key covers both the id and the user group. With the id alone the two rows would share a
  // key, so both would be checked and a click could not tell them apart.
  const QString keyA = TrayMenuManager::networkItemKey(a);
  const QString keyB = TrayMenuManager::networkItemKey(b);
  EXPECT_NE(keyA, keyB);
  // Base64url with padding of "same\0groupB".
  EXPECT_EQ(keyB, "network_c2FtZQBncm91cEI=");
  EXPECT_FALSE(facility.row(keyA)->checked);
  EXPECT_TRUE(facility.row(keyB)->checked);
  // The click target keeps the whole network with its group, not just the id that both rows share.
  // A network row also stands for the "Auto" node.
  EXPECT_EQ(util->targetsByKey().at(keyA).network.usergroup(), "groupA");
  EXPECT_EQ(util->targetsByKey().at(keyB).node.id(), "Auto");
}

TEST_F(TrayMenuTest, IconTable) {
  tray.login();
  start();
  struct Case {
    D state;
    bool retrying;
    const char* asset;
  };
  // The retrying flag changes the icon for disconnected and disconnecting, where it turns it into
  // the error icon. Connecting ignores it and keeps the disconnected icon.
  const Case cases[] = {
      {D::idle, false, "disconnected"},        {D::connecting, true, "disconnected"},
      {D::connected, false, "connected"},      {D::reconnecting, false, "error"},
      {D::unhealthy, false, "error"},          {D::disconnected, false, "disconnected"},
      {D::disconnected, true, "error"},        {D::disconnecting, true, "error"},
      {D::disconnecting, false, "disconnected"},
  };
  for (const auto& k : cases) {
    // The menu asks for this flag through a callback, so changing it affects the next call without
    // a restart.
    retrying = k.retrying;
    EXPECT_EQ(menu->getCurrentTrayIconPath(k.state),
              QString("packages/shared/assets/images/yarv_logo_%1.png").arg(k.asset))
        << connection::vpnDisplayStateText(k.state);
  }
  retrying = false;
  dark = true;
  EXPECT_EQ(menu->getCurrentTrayIconPath(D::connected), "packages/shared/assets/images/yarv_logo_connected_dark.png");
  // When the dark file does not exist the light path is used, so the tray is not given a path that
  // cannot be loaded.
  missingAssets << "packages/shared/assets/images/yarv_logo_connected_dark.png";
  EXPECT_EQ(menu->getCurrentTrayIconPath(D::connected), "packages/shared/assets/images/yarv_logo_connected.png");
  // The dark theme is still on here. The suffix goes before the file's extension, and this file
  // has none. Taking the last dot anywhere in the path would give "a_dark.b/icon", which is
  // another folder.
  EXPECT_EQ(menu->resolveTrayIconPathForTheme("a.b/icon"), "a.b/icon") << "a dot only in a folder name";

  // The icon is set only when its path changes, and logged once per path.
  dark = false;
  // Start-up has already set icons, so the test counts from here: two updates with the same path
  // may add just one.
  const int before = facility.icons.size();
  rig.vpn->setDisplayDirectly(D::connected);
  loop.run(menu->updateIcon());
  loop.run(menu->updateIcon());
  EXPECT_EQ(facility.icons.size(), before + 1);
  EXPECT_EQ(logs.filter("update icon state=VpnDisplayState.connected iconPath=packages/shared/assets/images/"
                        "yarv_logo_connected.png isWindows=true isRetrying=false")
                .size(),
            1);
  EXPECT_EQ(facility.toolTip, QString());
}

TEST_F(TrayMenuTest, RefreshCoalescesAndIsDroppedWhileClosed) {
  selectFirst();
  tray.login();
  start();
  // The menu has not been opened yet, so this is the count after start-up. The fifty latency
  // changes that follow must not raise it.
  const int closedRebuilds = menu->rebuildCount();
  for (int i = 0; i < 50; ++i) c().udpProbeLatencyMs.set(i + 1);
  loop.drain();
  EXPECT_EQ(menu->rebuildCount(), closedRebuilds);

  openMenu();
  const int opened = menu->rebuildCount();
  // Two values change in each round, giving 2000 changes before the loop runs once. They must end
  // in a single rebuild, or a busy tunnel would redraw an open menu without pause.
  for (int i = 0; i < 1000; ++i) {
    rig.traffic.downloadTotal.set(std::to_string(i));
    c().udpProbeLatencyMs.set(1000 + i);
  }
  loop.drain();
  EXPECT_EQ(menu->rebuildCount(), opened + 1);
  // The language flag rebuilds after 50 ms.
  chinese.set(true);
  loop.drain();
  // Draining does not move virtual time, so the delayed rebuild is still waiting. It happens only
  // after the clock has advanced by 50 ms.
  EXPECT_EQ(menu->rebuildCount(), opened + 1);
  loop.advance(50ms);
  loop.drain();
  EXPECT_EQ(menu->rebuildCount(), opened + 2);
}

TEST_F(TrayMenuTest, FailingRebuildReleasesItsWaiters) {
  selectFirst();
  tray.login();
  start();
  openMenu();
  facility.failSetMenu = true;
  // Both calls come before the loop runs and share one rebuild, which is why a single warning is
  // expected for two waiters. Each must still be released when it fails, or its caller would wait
  // forever.
  auto first = menu->refreshMenu();
  auto second = menu->refreshMenu();
  bool released = false;
  // The futures and the flag are passed as parameters because the lambda object is gone after this
  // statement. Parameters are kept in the coroutine's frame, while captures would be lost at the
  // first suspension.
  [](kit::SharedFuture<void> a, kit::SharedFuture<void> b, bool* out) -> kit::Task<void> {
    co_await a;
    co_await b;
    *out = true;
  }(first, second, &released);
  loop.drain();
  EXPECT_TRUE(released);
  EXPECT_EQ(logs.filter("warning|tray.menu|refresh failed error=").size(), 1);
  // The next one works again.
  facility.failSetMenu = false;
  // Any watched value will do to ask for a new rebuild. The warning count staying at 1 shows that
  // the failure did not block later refreshes.
  c().udpProbeLatencyMs.set(7);
  loop.drain();
  EXPECT_EQ(logs.filter("refresh failed").size(), 1);
}

TEST_F(TrayMenuTest, OlderNodeListLoadIsDropped) {
  std::vector<std::pair<std::string, kit::Completer<std::pair<std::optional<std::vector<connection::ServiceNodeInfo>>, QString>>>> calls;
  // Keeps each load pending under its own completer, so the test decides the order in which the
  // answers arrive.
  fetchNodes = [&calls](std::string id)
      -> kit::Task<std::pair<std::optional<std::vector<connection::ServiceNodeInfo>>, QString>> {
    calls.emplace_back(id, kit::Completer<std::pair<std::optional<std::vector<connection::ServiceNodeInfo>>, QString>>());
    auto waiting = calls.back().second.future();
    co_return co_await waiting;
  };
  rig.virtualNetwork->networkList.assign({network("n1", 1)});
  tray.login();
  start();
  ASSERT_EQ(calls.size(), 1u);
  // Taken by value because the second load adds to the vector, which can move its elements and
  // leave a reference dangling.
  auto older = calls[0].second;
  // The same network is listed again, yet the assignment still starts a second load, and from then
  // on the first one is out of date.
  rig.virtualNetwork->networkList.assign({network("n1", 1)});  // a newer load starts
  loop.drain();
  ASSERT_EQ(calls.size(), 2u);
  older.complete({std::vector{node("old")}, {}});
  loop.drain();
  // The first answer carries a usable list and is dropped all the same. Stored, it could later
  // overwrite the result of the newer load.
  EXPECT_FALSE(menu->nodesByNetwork().contains("n1"));
  calls[1].second.complete({std::nullopt, "unavailable"});
  loop.drain();
  // The failure of the current load is reported once, with its network id and error text.
  EXPECT_EQ(logs.filter("Tray node menu load failed networkId=n1 error=unavailable").size(), 1);
}

}  // namespace
}  // namespace yarv
