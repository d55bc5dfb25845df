// The connection screen on virtual time over the wired rig: the cards' values,
// rows and states, the banner, the button per display state and its disabled
// taps, the overview card, the menu-closing rules, and driving it by keyboard.
#include <QAccessible>
#include <QDateTime>
#include <QTimeZone>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/shared/common/ui/context/app_lifecycle.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/screen/connection_banners.h"
#include "app/shared/modules/connection/screen/selector_menu_items.h"
#include "app/shared/modules/connection/screen/stopwatch_widget.h"
#include "tests/app/shared/modules/connection/screen/screen_fixture.h"

namespace connection {
namespace {

using namespace std::chrono_literals;
using D = VpnDisplayState;

// Puts the connection page into a state through the rig, the controllers or key and mouse events,
// then reads the result from the widgets' accessible names, state flags, props and focus. Models
// arranged before open() are there when the page is built; after a later change settle() comes
// before widgets are looked up, because rows, cards and banners come and go with the state. Checks
// made straight after a change, with no settle() between, pin down updates that happen within the
// change itself. Timed behaviour is stepped with loop.advance(), apart from one real wait for a
// mouse press.
QAccessible::State stateOf(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->state(); }

class ConnectionScreen : public ScreenFixture {
 protected:
  // n1 states a count of 2 but is given three nodes, so a check can tell the network's own figure
  // from the size of the delivered list: the node card's label reads 3.
  ConnectionScreen() {
    networks({network("n1", 2), network("n2", 1)});
    select(network("n1", 2), {node("a", "Alpha"), node("b", "Beta"), node("c", "Gamma")});
  }
  QString value(const char* id) { return find(id)->accessibleName(); }
  // Goes through the card's tap callback instead of setting nodeMenuOpen, so the controller's
  // opening steps run too. settle() then lets the rows be built, and callers can look them up by
  // id at once.
  void openNodeMenu() {
    cards().nodeCard()->props().onTap();
    settle();
  }
  // Writes straight into the sample store, so the figure a label receives is exactly the one given
  // here and no measurement has to run.
  void setSample(const std::string& id, NodeLatencySample s) { rig.latency->samples().set(id, s); }
};

TEST_F(ConnectionScreen, NoAvailableNetwork) {
  NetworkInfo empty = network("z", 0);
  NetworkInfo spaceEmpty = network("s", 0);
  spaceEmpty.set_spaceid("space");
  // Replaces the two networks from the constructor. The selection of n1 made there is not cleared
  // by hand, yet with no listed network offering a node the card must show the placeholder.
  networks({empty, spaceEmpty});
  open();
  EXPECT_EQ(value("connection.network.value"), "No available networks");
  EXPECT_EQ(cards().networkCard()->props().label, "Network: 1");  // the empty space network is hidden
  EXPECT_FALSE(cards().nodeCardPresent());
  EXPECT_EQ(cards().button(), nullptr);
  // The plain network is still listed, disabled, with its count 0 and nothing selected.
  pageController().onNetworkMenuStateChanged(true);
  settle();
  // A row's id ends in the network id and the user group, as n1.sales does in the next test;
  // network() called without a group gives g.
  auto* row = find<GroupedNetworkMenuItem>("connection.network.option.z.g");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->props().enabled);
  EXPECT_FALSE(row->props().selected);
  EXPECT_TRUE(stateOf(row).disabled);
  EXPECT_EQ(find("connection.network.option.z.g.available-count")->accessibleName(), "0");
  // A disabled row must also drop out of keyboard focus, or arrow and Tab keys could land on
  // something that cannot be chosen.
  EXPECT_EQ(row->focusPolicy(), Qt::NoFocus);
}

TEST_F(ConnectionScreen, NetworkRowsByUserGroupAndSpaces) {
  // Both networks carry the id n1 and differ only by user group. Selection has to compare id and
  // group together; by id alone both rows would show as selected.
  NetworkInfo sales = network("n1", 2, true, "sales");
  NetworkInfo research = network("n1", 3, true, "research");
  for (auto* n : {&sales, &research}) {
    n->set_spaceid("corp");
    n->set_spacename("Corp");
    n->set_spacetype("team");
    n->set_name("Office");
  }
  sales.set_usergroupname("Sales");
  research.set_usergroupname("Research");
  networks({network("plain", 1), sales, research});
  select(research, {node("a")});
  open();
  EXPECT_EQ(value("connection.network.value"), "Office（Research）");
  pageController().onNetworkMenuStateChanged(true);
  settle();
  auto* salesRow = find<GroupedNetworkMenuItem>("connection.network.option.n1.sales");
  auto* researchRow = find<GroupedNetworkMenuItem>("connection.network.option.n1.research");
  ASSERT_TRUE(salesRow && researchRow);
  EXPECT_FALSE(salesRow->props().selected);
  EXPECT_TRUE(researchRow->props().selected);
  EXPECT_TRUE(stateOf(researchRow).selected);
  EXPECT_EQ(salesRow->props().title, "Office（Sales）");
  ASSERT_NE(find("connection.network.space.corp"), nullptr);  // enterprise first
  ASSERT_NE(find("connection.network.space.system"), nullptr);
  // y() is relative to the parent widget, so this comparison means something only while both
  // headings sit in the same container.
  EXPECT_LT(find("connection.network.space.corp")->y(), find("connection.network.space.system")->y());
  // Choosing a row closes the menu directly and hands the choice on.
  salesRow->activate();
  settle();
  EXPECT_FALSE(pageController().networkMenuOpen.value());
  // The network id is n1 before and after, so only the group shows that the choice reached the
  // model.
  EXPECT_EQ(c().selectedNetwork.value()->usergroup(), "sales");
}

TEST_F(ConnectionScreen, NodeCardValuesAndAutoRow) {
  // The value depends on the loaded flag and the label on the list: with the flag off the value is
  // a dash while the label still counts the three nodes.
  c().serviceNodeListLoaded.set(false);
  open();
  EXPECT_EQ(value("connection.node.value"), "--");
  EXPECT_EQ(cards().nodeCard()->props().label, "Access Center: 3");
  c().serviceNodeListLoaded.set(true);
  settle();
  EXPECT_EQ(value("connection.node.value"), "Auto");
  c().changeNode(node("c", "Gamma"));
  settle();
  EXPECT_EQ(value("connection.node.value"), "Gamma");

  openNodeMenu();
  ASSERT_NE(find("connection.node.option.auto"), nullptr);
  // Rows are 36 high and the automatic row comes first, so Gamma, the fourth row, starts at 3 × 36
  // = 108.
  EXPECT_EQ(cards().nodeCard()->props().selectedSpan, (SelectedSpan{108, 36}));
  EXPECT_TRUE(find<ConnectionSelectorMenuItem>("connection.node.option.c")->selected());
  EXPECT_FALSE(find<ConnectionSelectorMenuItem>("connection.node.option.auto")->selected());
  find<ConnectionSelectorMenuItem>("connection.node.option.auto")->activate();
  settle();
  EXPECT_FALSE(pageController().nodeMenuOpen.value());
  // Automatic choice is kept as a node whose id is the word Auto, not as an empty selection.
  EXPECT_EQ(c().selectedServer.value().id(), "Auto");
  EXPECT_TRUE(rig.latency->hasWatcher(CommonConnectionController::kNodeMenuWatcher));  // left to the header

  // Connected automatically: the chosen node follows in full-width parentheses.
  rig.vpn->setDisplayDirectly(D::connected);
  c().connectedAutoSelect.set(true);
  // connectedServer is separate from selectedServer: the selection stays on Auto while this names
  // the node the automatic choice ended on.
  VpnConnectionController::setNode(c().connectedServer, node("b", "Beta"));
  settle();
  EXPECT_EQ(value("connection.node.value"), "Auto（Beta）");
  // A node whose name is the literal text null counts as having no name, so the parentheses are
  // left out altogether.
  VpnConnectionController::setNode(c().connectedServer, node("b", "null"));
  settle();
  EXPECT_EQ(value("connection.node.value"), "Auto");

  // An empty delivered list; without automatic choice the menu is empty.
  rig.vpn->setDisplayDirectly(D::idle);
  // The third argument switches automatic choice off, so the menu has no automatic row to fall
  // back on when the list is empty.
  NetworkInfo noAuto = network("n1", 2, false);
  select(noAuto, {});
  settle();
  EXPECT_EQ(value("connection.node.value"), "No available nodes");
  // An empty list does not lock the card; only the busy states and a running transaction do that
  // in the next but one test.
  EXPECT_TRUE(cards().nodeCard()->props().enabled);
}

TEST_F(ConnectionScreen, LatencyLabelsAndTheirTones) {
  open();
  // 500 and 501 sit on either side of the limit: 500 is still normal, 501 is the first figure to
  // warn. For c the status decides, since its 80 would count as normal if the figure were looked
  // at.
  setSample("a", {NodeLatencyStatus::ok, 500, 1});
  setSample("b", {NodeLatencyStatus::ok, 501, 1});
  setSample("c", {NodeLatencyStatus::timeout, 80, 1});
  openNodeMenu();
  auto label = [&](const char* id) {
    return find<NodeLatencyLabel>(QString("connection.node.option.%1.latency").arg(id));
  };
  ASSERT_TRUE(label("a") && label("b") && label("c"));
  EXPECT_EQ(label("a")->text(), "500 ms");
  EXPECT_EQ(label("a")->tone(), NodeLatencyTone::normal);
  EXPECT_EQ(label("b")->tone(), NodeLatencyTone::warn);
  EXPECT_EQ(label("c")->tone(), NodeLatencyTone::danger);
  EXPECT_EQ(label("c")->text(), "Timed out");
  EXPECT_EQ(nodeLatencyColor(NodeLatencyTone::muted), QColor("#C0C4CC"));
  EXPECT_EQ(nodeLatencyColor(NodeLatencyTone::warn), QColor("#FAAD14"));
  // One node's new figure touches its own label only.
  setSample("b", {NodeLatencyStatus::ok, 40, 2});
  // Counted without settle(), so the counters show what the sample change itself triggered. A
  // label that listened to the whole store would count one for a as well.
  EXPECT_EQ(label("a")->repaints(), 0);
  EXPECT_EQ(label("b")->repaints(), 1);
  EXPECT_EQ(label("b")->tone(), NodeLatencyTone::normal);
  setSample("a", NodeLatencySample::unsupportedSample());
  // An unsupported sample hides the label instead of leaving an old figure. isHidden() asks about
  // the label itself, whatever the visibility of its parents.
  EXPECT_TRUE(label("a")->isHidden());
}

TEST_F(ConnectionScreen, CardsLockWhileBusyOrSwitching) {
  open();
  for (auto arrange : std::vector<std::function<void()>>{
           [&] { rig.vpn->setDisplayDirectly(D::connecting); },
           [&] { rig.vpn->setDisplayDirectly(D::disconnecting); },
           [&] { c().isConnectionTransactionInProgress.set(true); }}) {
    // Opened before the busy state is set, so each round has an open menu for the rule to close.
    pageController().networkMenuOpen.set(true);
    arrange();
    settle();
    for (auto* card : {cards().networkCard(), cards().nodeCard()}) {
      EXPECT_FALSE(card->props().enabled);
      EXPECT_FALSE(card->props().expanded);
      EXPECT_EQ(card->menuList(), nullptr);
      EXPECT_TRUE(stateOf(card).disabled);
    }
    EXPECT_FALSE(pageController().networkMenuOpen.value());  // closed by the rule
    // Both kinds of lock are undone here; otherwise the next round would start out busy and would
    // not test its own arrangement.
    c().isConnectionTransactionInProgress.set(false);
    rig.vpn->setDisplayDirectly(D::idle);
  }
}

TEST_F(ConnectionScreen, BannerPrecedence) {
  open();
  EXPECT_EQ(page->banner(), nullptr);
  // The layer stays in place without a banner but takes no height; with one it is 32 high.
  EXPECT_EQ(page->bannerLayer()->height(), 0);
  rig.vpn->setDisplayDirectly(D::unhealthy);
  settle();
  ASSERT_NE(find("connection.unhealthy.banner"), nullptr);
  EXPECT_EQ(page->bannerLayer()->height(), 32);
  // Mouse events pass through the banner to whatever lies beneath it, so it never blocks a click.
  EXPECT_TRUE(page->banner()->testAttribute(Qt::WA_TransparentForMouseEvents));
  rig.vpn->setDisplayDirectly(D::reconnecting);
  settle();
  auto* reconnect = find<ReconnectWidget>("connection.reconnecting.banner");
  ASSERT_NE(reconnect, nullptr);
  EXPECT_EQ(reconnect->text(), "Reconnecting...");
  c().isConnectionTransactionInProgress.set(true);  // reconnecting during a switch
  settle();
  // Looked up again instead of using the earlier pointer, so the check does not rely on the same
  // widget surviving the change.
  EXPECT_EQ(find<ReconnectWidget>("connection.reconnecting.banner")->text(), "Switching...");
  c().isConnectionTransactionInProgress.set(false);
  rig.vpn->setDisplayDirectly(D::connected);
  settle();
  EXPECT_EQ(page->banner(), nullptr);
}

TEST_F(ConnectionScreen, ButtonPerDisplayState) {
  struct Case {
    D state;
    bool switching;
    bool overview;
    int offset;
    bool pressable;
  };
  // The offset goes with the overview card: 40 where it is present, 64 where it is not.
  // Reconnecting and unhealthy stay pressable so that the user can still disconnect. The last row
  // shows the transaction overriding idle: the card stays and the button locks.
  const Case cases[] = {
      {D::idle, false, false, 64, true},         {D::disconnected, false, false, 64, true},
      {D::connecting, false, false, 64, false},  {D::connected, false, true, 40, true},
      {D::disconnecting, false, false, 64, false}, {D::reconnecting, false, true, 40, true},
      {D::unhealthy, false, true, 40, true},     {D::idle, true, true, 40, false},
  };
  open();
  for (const auto& k : cases) {
    SCOPED_TRACE(vpnDisplayStateText(k.state) + (k.switching ? " switching" : ""));
    rig.vpn->setDisplayDirectly(k.state);
    c().isConnectionTransactionInProgress.set(k.switching);
    settle();
    ASSERT_NE(cards().button(), nullptr);
    // This is the resting offset, not the animated one, so it can be compared without advancing
    // the clock.
    EXPECT_EQ(cards().buttonOffset(), k.offset);
    EXPECT_EQ(cards().buttonPressable(), k.pressable);
    EXPECT_EQ(cards().overviewPresent(), k.overview);
    c().isConnectionTransactionInProgress.set(false);
  }
  // Idle: the action lock, the cooldown or an empty node list make it unpressable.
  rig.vpn->setDisplayDirectly(D::idle);
  c().startConnectCooldown();
  settle();
  EXPECT_FALSE(cards().buttonPressable());
  // By 3 s of virtual time the cooldown is over, and the button is checked without settle(): the
  // end of the cooldown alone must release it.
  loop.advance(3s);
  EXPECT_TRUE(cards().buttonPressable());
  c().serviceNodeList.assign({});
  settle();
  EXPECT_FALSE(cards().buttonPressable());
}

TEST_F(ConnectionScreen, DisabledTapLogsAndToasts) {
  open();
  // Only the network is removed. The three nodes stay, which is why the line below says
  // network=null along with nodeCount=3 and the toast asks for a network first.
  VpnConnectionController::setNetwork(c().selectedNetwork, std::nullopt);
  settle();
  cards().button()->tap();
  EXPECT_TRUE(rig.logged(
      "vpn.action|VPN button disabled tap locked=false transaction=false action=false cooldown=false "
      "display=VpnDisplayState.idle network=null hasConnectableNode=true nodeCount=3"));
  // The network is back but its list is empty, so the second tap gets the other toast.
  select(network("n1", 2), {});
  settle();
  cards().button()->tap();
  c().startConnectCooldown();  // locked: the line only
  settle();
  cards().button()->tap();
  // Three taps but two toasts, in tap order: the tap during the cooldown is logged with
  // locked=true and shows nothing.
  EXPECT_EQ(rig.toasts.texts(), (std::vector<QString>{"selectNetworkFirst/connection.notice.toast",
                                                      "noAvailNode/connection.notice.toast"}));
  EXPECT_EQ(rig.countLines("VPN button disabled tap locked=true"), 1u);
}

TEST_F(ConnectionScreen, OverviewCard) {
  QDateTime origin = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
  loop.clock().setWallTime(origin);
  rig.virtualNetwork->dnsServers = {" 10.0.0.2 ", "", "10.0.0.3"};
  rig.virtualNetwork->clientVirtualIP.set("10.8.0.5");
  rig.virtualNetwork->routedNetwork = "10.0.0.0/8, 192.168.0.0/16";
  rig.vpn->setDisplayDirectly(D::connected);
  // Connected 3 × 3600 + 5 × 60 + 9 = 11109 seconds before the wall time, which the stopwatch must
  // show as 03:05:09.
  rig.vpn->connectedAtMs().set(origin.toMSecsSinceEpoch() - (3 * 3600 + 5 * 60 + 9) * 1000);
  open();
  // This reference lasts through the switch to unhealthy and back, as the card is present in both
  // states. After the disconnect at the end it must not be used, so presence is asked of cards()
  // there.
  auto& overview = *cards().overview();
  EXPECT_EQ(overview.stopwatch()->elapsedText(), "03:05:09");
  loop.advance(1s);
  EXPECT_EQ(overview.stopwatch()->elapsedText(), "03:05:10");
  EXPECT_EQ(overview.latencyText(), "-- ms");
  c().updateUdpProbeLatency(23);
  EXPECT_EQ(overview.latencyText(), "23 ms");
  rig.vpn->setDisplayDirectly(D::unhealthy);
  // The figure 23 is withheld while unhealthy, not merely left standing from the connected state.
  EXPECT_EQ(overview.latencyText(), "-- ms");
  rig.vpn->setDisplayDirectly(D::connected);

  rig.traffic.uploadTotal.set("1.25");
  rig.traffic.uploadUnit.set("MB");
  EXPECT_EQ(find("connection.status.upload")->accessibleName(), "1.25 MB");
  EXPECT_EQ(find("connection.status.download")->accessibleName(), "0.00 KB");

  // The details: opening them closes the menus; DNS and proxy rows take turns.
  pageController().nodeMenuOpen.set(true);
  static_cast<SelectorRow*>(overview.header())->activate();
  settle();
  EXPECT_FALSE(pageController().nodeMenuOpen.value());
  // The rows are in a fixed order: client address, DNS servers, proxied networks. The checks below
  // go by these indexes.
  ASSERT_EQ(overview.infoRows().size(), 3u);
  EXPECT_EQ(overview.infoRows()[0]->data().values, (std::vector<QString>{"10.8.0.5"}));
  EXPECT_FALSE(overview.infoRows()[0]->rowEnabled());
  overview.infoRows()[1]->activate();
  EXPECT_TRUE(overview.isDnsExpanded());
  EXPECT_EQ(overview.infoRows()[1]->expandedText(), "10.0.0.2\n10.0.0.3");
  overview.infoRows()[2]->activate();
  EXPECT_TRUE(overview.isProxyExpanded());
  EXPECT_FALSE(overview.isDnsExpanded());
  EXPECT_EQ(overview.infoRows()[2]->expandedText(), "10.0.0.0/8; 192.168.0.0/16");
  // Called directly because the page runs in English, where the separator is a semicolon and a
  // space.
  EXPECT_EQ(proxySeparator("zh"), "；");
  overview.infoRows()[1]->activate();
  EXPECT_FALSE(overview.isProxyExpanded());

  // The proxied networks arrive after the address: both notices refresh the rows.
  rig.virtualNetwork->routedNetwork = "172.16.0.0/12";
  // routedNetwork is assigned first, so it is already in place when this change is announced and
  // the row is read without settle().
  rig.virtualNetwork->servingNetworks.set("172.16.0.0/12");
  EXPECT_EQ(overview.infoRows()[2]->data().values, (std::vector<QString>{"172.16.0.0/12"}));
  EXPECT_FALSE(overview.infoRows()[2]->rowEnabled());  // one entry does not toggle

  // Opening a menu folds the details; the stopwatch stops with the connection.
  cards().nodeCard()->props().onTap();
  settle();
  EXPECT_FALSE(overview.isOverviewExpanded());
  rig.vpn->setDisplayDirectly(D::disconnected);
  settle();
  EXPECT_FALSE(cards().overviewPresent());
  EXPECT_EQ(c().udpProbeLatencyMs.value(), 0);  // cleared by the page
}

TEST_F(ConnectionScreen, OverviewHeaderSaysSwitchingWhileTheTunnelIsRebuilt) {
  rig.vpn->setDisplayDirectly(D::connected);
  open();
  EXPECT_EQ(value("connection.status.header"), "Connected");
  // A network switch: the tunnel goes down and comes back while the transaction holds.
  c().isConnectionTransactionInProgress.set(true);
  settle();
  // Without the transaction the overview card would be gone in three of these four states, and the
  // header would follow each step of the rebuild.
  for (const D during : {D::connected, D::disconnecting, D::disconnected, D::connecting}) {
    SCOPED_TRACE(vpnDisplayStateText(during));
    rig.vpn->setDisplayDirectly(during);
    settle();
    ASSERT_TRUE(cards().overviewPresent());
    EXPECT_EQ(value("connection.status.header"), "Switching...");
  }
  rig.vpn->setDisplayDirectly(D::connected);
  // Cleared only after the state is connected again; the other way round the page would briefly be
  // connecting with no transaction, which has no overview card.
  c().isConnectionTransactionInProgress.set(false);
  settle();
  EXPECT_EQ(value("connection.status.header"), "Connected");
}

TEST_F(ConnectionScreen, StopwatchIsWorkedOutFromTheConnectedTime) {
  const QDateTime origin = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
  loop.clock().setWallTime(origin);
  rig.vpn->setDisplayDirectly(D::connected);
  // A hundred hours back: the hours field grows past two digits and does not roll over into days.
  rig.vpn->connectedAtMs().set(origin.toMSecsSinceEpoch() - 100LL * 3600 * 1000);
  open();
  StopwatchWidget& watch = *cards().overview()->stopwatch();
  EXPECT_EQ(watch.elapsedText(), "100:00:00");
  // Back in front after the clock moved on (a sleep): the time is read again at once.
  appui::appLifecycle().set(appui::AppLifecycleState::hidden);
  // Only the wall clock moves and the loop is not advanced, so no tick can account for the new
  // text; it has to come from the resume. 100:00:00 plus 3:05:09 gives 103:05:09.
  loop.clock().setWallTime(origin.addSecs(3 * 3600 + 5 * 60 + 9));
  appui::appLifecycle().set(appui::AppLifecycleState::resumed);
  EXPECT_EQ(watch.elapsedText(), "103:05:09");
  // A connected time ahead of the clock would give a negative span; the text is held at zero.
  rig.vpn->connectedAtMs().set(origin.toMSecsSinceEpoch() + 10 * 3600 * 1000);  // in the future
  loop.advance(1s);
  EXPECT_EQ(watch.elapsedText(), "00:00:00");
  rig.vpn->setDisplayDirectly(D::disconnected);
  // No settle() before these checks: the stopwatch belongs to the overview card, which is no
  // longer present once a disconnected page has settled.
  EXPECT_FALSE(watch.isRunning());
  EXPECT_FALSE(watch.timerActive());
  EXPECT_EQ(watch.text(), "");
}

TEST_F(ConnectionScreen, ADisabledCardIgnoresTaps) {
  open();
  rig.vpn->setDisplayDirectly(D::connecting);
  settle();
  QWidget* header = cards().nodeCard()->header();
  EXPECT_EQ(header->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(header->focusPolicy(), Qt::NoFocus);
  QTest::mouseClick(header, Qt::LeftButton);
  // QTest delivers the key to the given widget whatever its focus policy, so the header itself has
  // to ignore it.
  QTest::keyClick(header, Qt::Key_Return);
  settle();
  EXPECT_FALSE(pageController().nodeMenuOpen.value());
}

TEST_F(ConnectionScreen, MenusCloseWhenConnectingOrSwitching) {
  open();
  pageController().onNodeMenuStateChanged(true);
  pageController().networkMenuOpen.set(true);
  rig.vpn->setDisplayDirectly(D::connecting);
  // Checked without settle(): the rule closes both menus within the state change, before the page
  // is rebuilt.
  EXPECT_FALSE(pageController().networkMenuOpen.value());
  EXPECT_FALSE(pageController().nodeMenuOpen.value());
  rig.vpn->setDisplayDirectly(D::connected);
  pageController().nodeMenuOpen.set(true);
  c().isConnectionTransactionInProgress.set(true);
  EXPECT_FALSE(pageController().nodeMenuOpen.value());
}

TEST_F(ConnectionScreen, KeyboardDrivesTheNodeMenu) {
  open();
  QWidget* header = cards().nodeCard()->header();
  // Tab from the network card's header reaches the node card's header.
  cards().networkCard()->header()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), header);
  QTest::keyClick(header, Qt::Key_Return);
  settle();
  ASSERT_TRUE(pageController().nodeMenuOpen.value());
  EXPECT_TRUE(stateOf(cards().nodeCard()).expanded);
  // Down on the header moves into the open menu at its first row; End and Up then walk the order
  // auto, a, b, c from the far end.
  QTest::keyClick(header, Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "connection.node.option.auto");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "connection.node.option.c");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "connection.node.option.b");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  settle();
  EXPECT_EQ(c().selectedServer.value().id(), "b");
  EXPECT_FALSE(pageController().nodeMenuOpen.value());

  // Escape closes through the page controller, so the latency watcher goes too.
  header->setFocus(Qt::TabFocusReason);
  QTest::keyClick(header, Qt::Key_Space);
  settle();
  // Moves focus into the rows, so that Escape is pressed inside the menu and focus has to find its
  // own way back to the header.
  QTest::keyClick(header, Qt::Key_Down);
  ASSERT_TRUE(rig.latency->hasWatcher(CommonConnectionController::kNodeMenuWatcher));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(pageController().nodeMenuOpen.value());
  // Unlike choosing a row, which leaves the watcher registered, this way of closing removes it.
  EXPECT_FALSE(rig.latency->hasWatcher(CommonConnectionController::kNodeMenuWatcher));
  EXPECT_EQ(QApplication::focusWidget(), header);
}

TEST_F(ConnectionScreen, AClickWithoutMovementStillTaps) {
  open();
  openNodeMenu();
  QWidget* row = find("connection.node.option.b");
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  // These are real milliseconds with Qt's event loop running; loop.advance() would move only the
  // virtual clock.
  QTest::qWait(400);  // a press the drag recogniser held back is delivered after a short wait
  settle();
  EXPECT_EQ(c().selectedServer.value().id(), "b");
  EXPECT_FALSE(pageController().nodeMenuOpen.value());
}

TEST_F(ConnectionScreen, ALongMenuOpensOnItsSelection) {
  std::vector<ServiceNodeInfo> many;
  // The number is padded to two digits, so the ids run from n00 to n39 and the one looked up below
  // is n30.
  for (int i = 0; i < 40; ++i) many.push_back(node(QString("n%1").arg(i, 2, 10, QChar('0')).toStdString()));
  select(network("n1", 40), many);
  c().changeNode(many[30]);
  // Lower than the default window. The automatic row and 40 nodes at 36 each come to 1476, so the
  // menu has to scroll, and n30 starts at 31 × 36 = 1116.
  open(416, 520);
  openNodeMenu();
  auto* list = cards().nodeCard()->menuList();
  ASSERT_NE(list, nullptr);
  EXPECT_GT(list->offset(), 0);
  EXPECT_LE(list->liveRows().size(), 20u);  // only rows in and near the view exist
  auto* selected = find("connection.node.option.n30");
  ASSERT_NE(selected, nullptr);
  // geometry() is in the parent's coordinates, so this holds only for rows that are direct
  // children of the viewport. The whole row must be in view, not just a part.
  EXPECT_TRUE(list->viewport()->rect().contains(selected->geometry()));
}

}  // namespace
}  // namespace connection
