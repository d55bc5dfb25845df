/*
 * Builds the connection screen's column of network and node selector cards, traffic overview and
 * spare strips, and places the round button over it by hand. The constructor subscribes to the
 * controllers' observable values, and each change runs the refresh methods that depend on it,
 * which recompute their props from the current values instead of patching what is shown. Taps go
 * the other way: a card or menu row changes a menu flag or calls the page controller, and the
 * resulting value change comes back through the watches. Visibility and the bottom reserve must be
 * settled before the height limits, because updateCardLimits subtracts them from the room an open
 * menu may fill.
 */
#include "app/shared/modules/connection/screen/card_list_connection_layout.h"

#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>

#include "app/kit/clock_animation.h"
#include "app/kit/locator.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/control/vpn_service.h"
#include "app/shared/modules/connection/display/display_names.h"
#include "app/shared/modules/connection/display/network_menu_grouping.h"
#include "app/shared/modules/connection/display/virtual_network_sorter.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/page/common_connection_controller.h"
#include "app/shared/modules/connection/screen/animated_vpn_button.h"
#include "app/shared/modules/connection/screen/connection_menu_model.h"
#include "app/shared/modules/connection/screen/connection_overview_card.h"
#include "app/shared/modules/connection/screen/connection_screen_texts.h"
#include "app/shared/modules/connection/screen/screen_paint.h"
#include "app/shared/modules/connection/screen/selector_menu_items.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"

namespace connection {
namespace {

// Looks the key up at call time, so text already put into props keeps its old wording until the
// next refresh builds them again.
QString tx(const char* key) { return appui::translate(QString::fromLatin1(key)); }

// The other kind leaves the switch and shares the final return, so a value that matches no case
// still gets an icon.
QString spaceIcon(NetworkMenuSpaceKind kind) {
  switch (kind) {
    case NetworkMenuSpaceKind::system:
      return QStringLiteral("space_system.png");
    case NetworkMenuSpaceKind::enterprise:
      return QStringLiteral("space_enterprise.png");
    case NetworkMenuSpaceKind::mine:
      return QStringLiteral("space_my.png");
    case NetworkMenuSpaceKind::other:
      break;
  }
  return QStringLiteral("space_other.png");
}

// Both the id and the user group must match, because one network id can be listed under several
// groups and only one of those rows may be marked as selected. An empty b matches nothing.
bool sameNetwork(const NetworkInfo& a, const std::optional<NetworkInfo>& b) {
  return b && a.id() == b->id() && a.usergroup() == b->usergroup();
}

std::string boolText(bool b) { return b ? "true" : "false"; }

// Runs a task nobody waits for; its failure was already reported by the controller.
void detach(kit::Task<void> task) {
  // The task is passed as a parameter, not captured: parameters move into the coroutine frame,
  // while captures would die with this temporary lambda at the end of the statement and leave a
  // resumed coroutine reading freed memory.
  [](kit::Task<void> t) -> kit::Task<void> {
    try {
      co_await t;
    } catch (...) {
    }
  }(std::move(task));
}

// Side of the square the button widget is placed in. It is larger than either circle diameter (88
// and 104), so placeButton has to convert between the box and the circle.
constexpr int kButtonBox = 136;
constexpr int kButtonShadowBelow = 16;  // the circle's bottom sits this far above the box's

}  // namespace

// Collects raw pointers without taking ownership, so the objects behind them must outlive the
// layout that uses the result.
ConnectionScreenSources ConnectionScreenSources::from(CommonConnectionController& controller) {
  ConnectionScreenSources s;
  const auto& config = controller.config();
  s.vpn = &controller.vpnCtrl();
  s.latency = &controller.latency();
  s.network = config.virtualNetwork;
  // A network set in the configuration wins; the locator is asked only when there is none. The
  // result may still be null, which is why the layout checks it before each use.
  if (s.network == nullptr) s.network = kit::Locator::instance().find<VirtualNetwork>().get();
  s.traffic = config.traffic != nullptr ? config.traffic : &orbelan::connection::TrafficStatsManager::instance();
  s.log = config.log;
  VpnConnectionController* vpn = s.vpn;
  // Asks for the service on each call instead of keeping it, so a service that appears or is
  // replaced later is picked up. With no service the answer is 0.
  s.connectedAtMs = [vpn]() -> int64_t {
    auto service = vpn->vpnService();
    return service ? service->connectedAtMs().value() : 0;
  };
  return s;
}

CardListConnectionLayout::CardListConnectionLayout(CommonConnectionController& controller, QMargins margins,
                                                   QWidget* eventNoticeHost, ConnectionScreenSources sources,
                                                   QWidget* parent)
    : QWidget(parent), controller_(controller), sources_(std::move(sources)), margins_(margins) {
  // content_ holds the column and gets its geometry in resizeEvent. The button is a sibling of it,
  // not a child, so the layout never moves the button.
  content_ = new QWidget(this);
  auto* root = new QVBoxLayout(content_);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  bannerSpacer_ = new QWidget;
  bannerSpacer_->setFixedHeight(32);
  root->addWidget(bannerSpacer_);
  // Kept in a QPointer, which turns null if the host is deleted elsewhere; updateCardLimits relies
  // on that check.
  noticeHost_ = eventNoticeHost;
  if (eventNoticeHost != nullptr) root->addWidget(eventNoticeHost);
  // The 16 on top is the same 16 that updateCardLimits takes off first; change both together.
  column_ = new QVBoxLayout;
  column_->setContentsMargins(16, 16, 16, 0);
  column_->setSpacing(0);
  // Added to root before it is filled, so widgets put into column_ later are parented to content_
  // and deleted with it.
  root->addLayout(column_, 1);

  networkCard_ = new ConnectionSelectorCard;
  networkCard_->onEscape = [this] { controller_.onNetworkMenuStateChanged(false); };
  column_->addWidget(networkCard_);
  column_->addSpacing(16);
  // The node card sits in a section of its own, and presence is switched on the section, so hiding
  // it takes the card along and nodeCardPresent has one widget to ask.
  nodeSection_ = new screen::SemanticWidget;
  screen::setSemantics(nodeSection_, QStringLiteral("connection.node.section"), {});
  auto* nodeBox = new QVBoxLayout(nodeSection_);
  nodeBox->setContentsMargins(0, 0, 0, 0);
  nodeCard_ = new ConnectionSelectorCard;
  nodeCard_->onEscape = [this] { controller_.onNodeMenuStateChanged(false); };
  nodeBox->addWidget(nodeCard_);
  column_->addWidget(nodeSection_);
  // The gap is a widget instead of layout spacing so that it can be hidden together with the
  // overview; a fixed spacing would stay behind.
  overviewGap_ = new QWidget;
  overviewGap_->setFixedHeight(16);
  column_->addWidget(overviewGap_);
  OverviewSources overviewSources{sources_.vpn, sources_.network, sources_.traffic, sources_.connectedAtMs};
  overview_ = new ConnectionOverviewCard(overviewSources);
  overview_->closeMenus = [this] { closeMenus(); };
  column_->addWidget(overview_);
  // Blank strip below the cards, sized by refreshChrome while a menu is open so that the card
  // stops short of the button.
  reserve_ = new QWidget;
  column_->addWidget(reserve_);
  // Takes up the leftover height, so the cards stay at the top instead of spreading out.
  column_->addStretch(1);

  // Must exist before the first refreshButton, which jumps or animates it. It starts at the
  // default offset of 64, the disconnected position.
  offsetAnimation_ = new kit::ClockAnimation(kit::processClock(), kit::Duration(200), kit::easeOut(), this);
  offsetAnimation_->jumpTo(static_cast<double>(buttonOffset_));
  // Each animation step moves the button. Steps that arrive while there is no button do nothing,
  // since placeButton returns early.
  connect(offsetAnimation_, &QVariantAnimation::valueChanged, this, [this] { placeButton(); });

  auto& vpn = *sources_.vpn;
  // Menus close when an action or a switch starts.
  watches_.push_back(vpn.vpnDisplayState.listen([this](VpnDisplayState s) {
    if (VpnDisplayStateX::isBusy(s)) closeMenus();
  }));
  // Watched besides the display state because a switch can be in progress while that state is not
  // a busy one.
  watches_.push_back(vpn.isConnectionTransactionInProgress.listen([this](bool on) {
    if (on) closeMenus();
  }));
  // The chrome goes first: the card refreshes that follow compute height limits from the
  // visibility and reserve it sets.
  auto all = [this] {
    refreshChrome();
    refreshNetworkCard();
    refreshNodeCard();
    refreshButton();
  };
  auto cards = [this] {
    refreshNetworkCard();
    refreshNodeCard();
  };
  watches_.push_back(vpn.vpnDisplayState.listen([all](VpnDisplayState) { all(); }));
  watches_.push_back(vpn.isConnectionTransactionInProgress.listen([all](bool) { all(); }));
  // Opening or closing a menu changes the bottom reserve as well as the card, hence the chrome
  // refresh. The card must be rebuilt too, since its tap handler holds the open flag it was built
  // with.
  watches_.push_back(controller_.networkMenuOpen.listen([this](bool) {
    refreshChrome();
    refreshNetworkCard();
  }));
  watches_.push_back(controller_.nodeMenuOpen.listen([this](bool) {
    refreshChrome();
    refreshNodeCard();
  }));
  // The selected network decides whether the node card is present at all and whether the button
  // can be pressed, so both follow it along with the network card.
  watches_.push_back(vpn.selectedNetwork.listen([cards, this](const auto&) {
    cards();
    refreshButton();
  }));
  // An empty node list makes the button unpressable while disconnected, so the button is refreshed
  // with the card.
  watches_.push_back(vpn.serviceNodeList.listen([this](const auto&) {
    refreshNodeCard();
    refreshButton();
  }));
  watches_.push_back(vpn.serviceNodeListLoaded.listen([this](bool) { refreshNodeCard(); }));
  watches_.push_back(vpn.selectedServer.listen([this](const auto&) { refreshNodeCard(); }));
  watches_.push_back(vpn.connectedServer.listen([this](const auto&) { refreshNodeCard(); }));
  watches_.push_back(vpn.connectedAutoSelect.listen([this](bool) { refreshNodeCard(); }));
  watches_.push_back(vpn.isConnectionActionInProgress.listen([this](bool) { refreshButton(); }));
  watches_.push_back(vpn.isConnectCooldownActive.listen([this](bool) { refreshButton(); }));
  if (sources_.network != nullptr) {
    // The list decides whether any network is available, and the node card, the reserve and the
    // button's existence hang on that, so everything is refreshed.
    watches_.push_back(sources_.network->networkList.listen([all](const auto&) { all(); }));
  }
  // First fill from the current values. It comes last because the refreshes touch every widget and
  // the animation created above.
  all();
}

// Child widgets are deleted by the QWidget base after this class's members are gone, and their
// callbacks hold copies of alive_. Clearing the flag first makes those callbacks return before
// they touch this object; the watches then end while the widgets still exist.
CardListConnectionLayout::~CardListConnectionLayout() {
  *alive_ = false;
  watches_.clear();
}

// Returns a copy, empty when there is no network source, so callers need no null check.
std::vector<NetworkInfo> CardListConnectionLayout::networkList() const {
  return sources_.network != nullptr ? sources_.network->networkList.value() : std::vector<NetworkInfo>{};
}

// A running switch counts as connected even if the display state drops in between, which keeps the
// overview on screen and the button at its connected offset until the switch ends.
bool CardListConnectionLayout::isConnectedLayout() const {
  return VpnDisplayStateX::isConnectedLike(sources_.vpn->vpnDisplayState.value()) ||
         sources_.vpn->isConnectionTransactionInProgress.value();
}

// Busy states alone do not show the banner space: an ordinary connect leaves it hidden unless a
// transaction is running.
bool CardListConnectionLayout::isBannerVisible() const {
  const auto s = sources_.vpn->vpnDisplayState.value();
  return sources_.vpn->isConnectionTransactionInProgress.value() || s == VpnDisplayState::reconnecting ||
         s == VpnDisplayState::unhealthy;
}

bool CardListConnectionLayout::hasAvailableNetwork() const { return connection::hasAvailableNetwork(networkList()); }

// Narrower than isButtonLocked: an action in progress or a connect cooldown alone blocks the
// button but still lets the user open the cards.
bool CardListConnectionLayout::isSelectionLocked() const {
  return VpnDisplayStateX::isBusy(sources_.vpn->vpnDisplayState.value()) ||
         sources_.vpn->isConnectionTransactionInProgress.value();
}

bool CardListConnectionLayout::isButtonLocked() const {
  const auto& vpn = *sources_.vpn;
  return vpn.isConnectionTransactionInProgress.value() || vpn.isConnectionActionInProgress.value() ||
         vpn.isConnectCooldownActive.value() || VpnDisplayStateX::isBusy(vpn.vpnDisplayState.value());
}

// isHidden reflects the last setVisible call on the widget itself. isVisible would also be false
// whenever the window is not shown, which would make the layout sums wrong.
bool CardListConnectionLayout::nodeCardPresent() const { return !nodeSection_->isHidden(); }
bool CardListConnectionLayout::overviewPresent() const { return !overview_->isHidden(); }

// Sets the flags directly; their watches then collapse the cards and drop the reserve.
void CardListConnectionLayout::closeMenus() {
  controller_.networkMenuOpen.set(false);
  controller_.nodeMenuOpen.set(false);
}

void CardListConnectionLayout::closeConnectionOverview() { overview_->closeConnectionOverview(); }

std::optional<QString> CardListConnectionLayout::autoConnectedNodeDisplayName() const {
  const auto& vpn = *sources_.vpn;
  // Both conditions are needed: the name is given only while connected and only if that connection
  // picked its node automatically.
  if (!VpnDisplayStateX::isConnectedLike(vpn.vpnDisplayState.value()) || !vpn.connectedAutoSelect.value()) {
    return std::nullopt;
  }
  const auto& node = vpn.connectedServer.value();
  const QString name = appui::translate(displayName(node ? localizedName(*node) : QString()));
  // A name that comes out as the "--" placeholder counts as no name, so the card does not show an
  // empty pair of brackets around dashes.
  if (name == QLatin1String("--")) return std::nullopt;
  return name;
}

// ---- network card ----

std::vector<SelectorMenuEntry> CardListConnectionLayout::networkMenuItems(const std::vector<NetworkInfo>& visible,
                                                                         const std::optional<NetworkInfo>& shown) {
  // The same account id must feed the grouping here and the selected span in networkCardProps, or
  // the span would point at the wrong row.
  const QString account = currentNetworkMenuAccountId();
  const auto groups = groupNetworkMenuItemsBySpace(visible, account);
  const bool headers = shouldShowNetworkSpaceHeaders(groups);
  std::vector<SelectorMenuEntry> items;
  for (const auto& group : groups) {
    if (headers) {
      // A header is named after the first network of its group, so groups must not be empty when
      // headers are shown.
      const NetworkInfo& first = group.front();
      const auto kind = networkMenuSpaceKindOf(first, account);
      const QString key = kind == NetworkMenuSpaceKind::system ? QStringLiteral("system")
                                                               : QString::fromStdString(first.spaceid());
      const QString title = networkMenuSpaceTitle(first, kind);
      // Each entry carries its height, two flags and a factory for its widget. Factories capture
      // by value, since the loop variables are gone by the time a row may be built.
      items.push_back({kSpaceHeaderHeight, false, false, [key, kind, title] {
                         return static_cast<QWidget*>(new NetworkSpaceHeader(
                             QStringLiteral("connection.network.space.") + key, spaceIcon(kind), title));
                       }});
    }
    for (const auto& network : group) {
      GroupedNetworkMenuItemProps props;
      props.semanticsId = QStringLiteral("connection.network.option.") + QString::fromStdString(network.id());
      const QString userGroup = QString::fromStdString(network.usergroup()).trimmed();
      // The group is appended only if something is left after trimming, which keeps ids distinct
      // for one network in several groups: id n1 with group dev ends in "option.n1.dev", without a
      // group in "option.n1".
      if (!userGroup.isEmpty()) props.semanticsId += QLatin1Char('.') + userGroup;
      props.title = networkMenuDisplayName(network, visible);
      props.subtitle = resolveNetworkDescription(network.descriptions());
      props.countText = QString::number(network.availablenodecount());
      props.selected = sameNetwork(network, shown);
      // A network with no available nodes stays listed, but its row is disabled and gets no tap
      // handler.
      props.enabled = network.availablenodecount() > 0;
      if (props.enabled) {
        props.onTap = [this, network, alive = alive_] {
          if (!*alive) return;
          // The menu closes before the selection starts, so it does not stay open while the task
          // runs. The network is a copy, independent of the list the row came from.
          controller_.networkMenuOpen.set(false);
          detach(controller_.onNetworkSelected(network));
        };
      }
      items.push_back({kNetworkRowHeight, true, props.enabled,
                       [props] { return static_cast<QWidget*>(new GroupedNetworkMenuItem(props)); }});
    }
  }
  return items;
}

SelectorCardProps CardListConnectionLayout::networkCardProps() {
  const auto all = networkList();
  const auto visible = filterVisibleNetworkMenuItems(VirtualNetworkSorter::sortNetworks(all));
  // Availability is judged on the full list, whereas the count, the arrow and the rows use the
  // filtered one.
  const bool available = connection::hasAvailableNetwork(all);
  // With no available network a remembered selection is not shown; the card then reads
  // "noAvailableNetwork" and no row is marked.
  const std::optional<NetworkInfo> shown = available ? sources_.vpn->selectedNetwork.value() : std::nullopt;
  SelectorCardProps p;
  p.semanticsId = QStringLiteral("connection.network.dropdown");
  p.valueSemanticsId = QStringLiteral("connection.network.value");
  p.iconName = QStringLiteral("network.png");
  p.enabled = !isSelectionLocked() && !visible.empty();
  p.value = shown ? networkMenuDisplayName(*shown, visible) : tx(available ? "pleaseSelect" : "noAvailableNetwork");
  p.label = buildCountLabel(tx("network"), static_cast<int64_t>(visible.size()));
  p.showArrow = !visible.empty();
  // The open flag alone is not enough: a locked or empty card is drawn closed even if the flag is
  // still set.
  p.expanded = controller_.networkMenuOpen.value() && p.enabled;
  p.menuContentHeight = networkMenuContentHeight(visible);
  p.maxMenuContentHeight = networkMenuMaxContentHeight(visible);
  p.menuHeightStops = networkMenuContentHeightStops(visible);
  // Rows and the selected span are worked out only for an open menu, which spares closed cards
  // that work on every refresh.
  if (p.expanded) {
    p.menuItems = networkMenuItems(visible, shown);
    p.selectedSpan = networkMenuSelectedSpan(visible, shown, currentNetworkMenuAccountId());
  }
  if (p.enabled) {
    const bool open = controller_.networkMenuOpen.value();
    // open is frozen when the props are built, so this toggle is right only because every change
    // of the flag rebuilds them. Opening first closes the node menu and the overview, so that one
    // panel is open at a time.
    p.onTap = [this, open] {
      if (!open) {
        controller_.nodeMenuOpen.set(false);
        closeConnectionOverview();
      }
      controller_.onNetworkMenuStateChanged(!open);
    };
  }
  return p;
}

void CardListConnectionLayout::refreshNetworkCard() {
  // Props go in before the limits are worked out again, because the limits depend on the open
  // flags and the layout at this moment.
  networkCard_->setProps(networkCardProps());
  updateCardLimits();
}

// ---- node card ----

std::vector<SelectorMenuEntry> CardListConnectionLayout::nodeMenuItems(const std::vector<ServiceNodeInfo>& sorted,
                                                                      const ServiceNodeInfo& selected,
                                                                      const std::optional<NetworkInfo>& network) {
  std::vector<SelectorMenuEntry> items;
  items.reserve(sorted.size() + 1);
  // The automatic choice exists only if the network allows it. It is not part of the sorted list,
  // hence the one extra slot reserved above.
  if (network && network->enableautoselect()) {
    const bool isSelected = selected.id() == VpnConnectionController::kAutoNodeId;
    items.push_back({kNodeRowHeight, true, true, [this, isSelected, alive = alive_] {
                       auto onTap = [this, alive] {
                         if (!*alive) return;
                         controller_.nodeMenuOpen.set(false);
                         // There is no real node behind this row, so one is made up on tap with
                         // the reserved id that nodeCardProps and the selection test recognise.
                         ServiceNodeInfo autoNode;
                         autoNode.set_id(VpnConnectionController::kAutoNodeId);
                         autoNode.set_name(tx("autoSelect").toStdString());
                         controller_.onNodeSelected(autoNode);
                       };
                       return static_cast<QWidget*>(new ConnectionSelectorMenuItem(
                           QStringLiteral("connection.node.option.auto"), tx("autoSelect"), nullptr, isSelected, onTap));
                     }});
  }
  NodeLatencyManager* latency = sources_.latency;
  for (const auto& node : sorted) {
    const bool isSelected = node.id() == selected.id();
    items.push_back({kNodeRowHeight, true, true, [this, node, isSelected, latency, alive = alive_] {
                       const QString id = QString::fromStdString(node.id());
                       auto onTap = [this, node, alive] {
                         if (!*alive) return;
                         controller_.nodeMenuOpen.set(false);
                         controller_.onNodeSelected(node);
                       };
                       // The latency label is created inside the factory, so it exists only for
                       // rows that are built. Without a latency manager the row has no trailing
                       // widget.
                       QWidget* trailing = latency != nullptr ? new NodeLatencyLabel(*latency, node.id()) : nullptr;
                       return static_cast<QWidget*>(new ConnectionSelectorMenuItem(
                           QStringLiteral("connection.node.option.") + id, appui::translate(localizedName(node)),
                           trailing, isSelected, onTap));
                     }});
  }
  return items;
}

SelectorCardProps CardListConnectionLayout::nodeCardProps() {
  auto& vpn = *sources_.vpn;
  const auto sorted = VirtualNetworkSorter::sortServiceNodes(vpn.serviceNodeList.value());
  const auto& network = vpn.selectedNetwork.value();
  const ServiceNodeInfo& selected = vpn.selectedServer.value();
  SelectorCardProps p;
  p.semanticsId = QStringLiteral("connection.node.dropdown");
  p.valueSemanticsId = QStringLiteral("connection.node.value");
  p.iconName = QStringLiteral("node.png");
  // Unlike the network card, this one stays enabled with an empty list.
  p.enabled = !isSelectionLocked();
  const bool isAuto = selected.id() == VpnConnectionController::kAutoNodeId;
  // The order matters: a list that has not been loaded is also empty, and testing for emptiness
  // first would announce "noAvailNode" before the answer is known.
  if (!vpn.serviceNodeListLoaded.value()) {
    p.value = QStringLiteral("--");
  } else if (sorted.empty()) {
    p.value = tx("noAvailNode");
  } else if (isAuto) {
    p.value = tx("autoSelect");
    // While connected through automatic selection, the node actually in use follows in brackets;
    // otherwise only the automatic label is shown.
    if (auto name = autoConnectedNodeDisplayName()) p.valueSuffix = QStringLiteral("（") + *name + QStringLiteral("）");
  } else {
    p.value = appui::translate(localizedName(selected));
  }
  p.label = buildCountLabel(tx("server"), static_cast<int64_t>(sorted.size()));
  p.showArrow = true;
  p.expanded = controller_.nodeMenuOpen.value() && p.enabled;
  p.itemHeight = kNodeRowHeight;
  if (p.expanded) {
    p.menuItems = nodeMenuItems(sorted, selected, network);
    p.selectedSpan = nodeMenuSelectedSpan(sorted, selected, network);
  }
  if (p.enabled) {
    const bool open = controller_.nodeMenuOpen.value();
    p.onTap = [this, open] {
      if (!open) {
        controller_.networkMenuOpen.set(false);
        closeConnectionOverview();
      }
      controller_.onNodeMenuStateChanged(!open);
    };
  }
  return p;
}

void CardListConnectionLayout::refreshNodeCard() {
  // Needs a selected network, and either a connected layout or an available network. The first
  // alternative keeps the card during a connection even if the list has run empty.
  const bool present =
      sources_.vpn->selectedNetwork.value().has_value() && (isConnectedLayout() || hasAvailableNetwork());
  nodeSection_->setVisible(present);
  if (!present) {
    // A card that is not shown holds no menu.
    if (nodeCard_->props().expanded) nodeCard_->setProps({});
    return;
  }
  nodeCard_->setProps(nodeCardProps());
  updateCardLimits();
}

void CardListConnectionLayout::updateCardLimits() {
  // Starts from the content height less the column's top margin. With a height of 600, no banner,
  // notice or overview, and a reserve of 160, it leaves 600 - 16 - 160 = 424 for the two cards and
  // the gap between them.
  int column = content_->height() - 16;
  if (!bannerSpacer_->isHidden()) column -= 32;
  if (noticeHost_ && !noticeHost_->isHidden()) column -= noticeHost_->sizeHint().height();
  column -= bottomReserve_;
  if (!overview_->isHidden()) column -= 16 + overview_->sizeHint().height();
  // What the other card takes while closed: its header plus the 16 gap between the cards.
  const int closedCard = static_cast<int>(kSelectorHeaderHeight) + 16;
  const bool networkOpen = controller_.networkMenuOpen.value();
  const bool nodeOpen = controller_.nodeMenuOpen.value();
  // Only an open card is limited. The network card gives up room for the node card if that is
  // present; the node card always does so, because the network card is never hidden.
  networkCard_->setHeightLimit(networkOpen ? std::optional<double>(column - (nodeCardPresent() ? closedCard : 0))
                                           : std::nullopt);
  nodeCard_->setHeightLimit(nodeOpen ? std::optional<double>(column - closedCard) : std::nullopt);
}

// ---- chrome: banner spacer, overview, reserve ----

void CardListConnectionLayout::refreshChrome() {
  bannerSpacer_->setVisible(isBannerVisible());
  // The gap and the overview are switched by the same value, so they appear and vanish together.
  const bool connected = isConnectedLayout();
  overviewGap_->setVisible(connected);
  overview_->setVisible(connected);
  const bool anyMenu = controller_.networkMenuOpen.value() || controller_.nodeMenuOpen.value();
  const bool buttonPresent = hasAvailableNetwork() || connected;
  // Room is kept only while a menu is open and there is a button to keep clear of. It is smaller
  // when connected, where the button is smaller and sits lower (offset 40 instead of 64).
  bottomReserve_ = anyMenu && buttonPresent ? (connected ? 120 : 160) : 0;
  reserve_->setFixedHeight(bottomReserve_);
  reserve_->setVisible(bottomReserve_ > 0);
  // Comes last, since it reads the visibility and the reserve set above.
  updateCardLimits();
}

// ---- button ----

void CardListConnectionLayout::onDisabledTap() {
  auto& vpn = *sources_.vpn;
  const auto& network = vpn.selectedNetwork.value();
  // Read once, so that the log line and the decision about the toast agree.
  const bool locked = isButtonLocked();
  sources_.log.warning("VPN button disabled tap locked=" + boolText(locked) +
                           " transaction=" + boolText(vpn.isConnectionTransactionInProgress.value()) +
                           " action=" + boolText(vpn.isConnectionActionInProgress.value()) +
                           " cooldown=" + boolText(vpn.isConnectCooldownActive.value()) +
                           " display=" + vpnDisplayStateText(vpn.vpnDisplayState.value()) +
                           " network=" + (network ? network->id() : std::string("null")) +
                           " hasConnectableNode=" + boolText(!vpn.serviceNodeList.empty()) +
                           " nodeCount=" + std::to_string(vpn.serviceNodeList.size()),
                       "vpn.action");
  // A lock passes by itself, so the tap is only logged. The toast is for cases the user can act
  // on: no network selected, or a network without nodes.
  if (locked) return;
  appui::showFeedbackNormalToast(network ? QStringLiteral("noAvailNode") : QStringLiteral("selectNetworkFirst"),
                                 QStringLiteral("connection.notice.toast"));
}

void CardListConnectionLayout::refreshButton() {
  auto& vpn = *sources_.vpn;
  const bool connected = isConnectedLayout();
  const bool present = hasAvailableNetwork() || connected;
  if (!present) {
    // Deleted at once, and the pointer is cleared because placeButton and the next refresh use
    // null to mean that there is no button.
    delete button_;
    button_ = nullptr;
    pressable_ = false;
    return;
  }
  // Disconnecting needs only an unlocked button; connecting also needs a selected network and at
  // least one node. So a connected user can disconnect even if the node list has become empty.
  pressable_ = !isButtonLocked() && (connected || (vpn.selectedNetwork.value() && !vpn.serviceNodeList.empty()));
  AnimatedVpnButtonParams params;
  // Leaving onPressed empty is how the button learns that it cannot be pressed; its inactive()
  // tests exactly that.
  if (pressable_) {
    params.onPressed = [this, alive = alive_]() -> kit::Task<std::optional<bool>> {
      if (!*alive) co_return std::nullopt;
      // this and alive are read only before the await. Afterwards the coroutine uses nothing but
      // locals in its own frame, so a refresh that replaces the params, or the end of this layout,
      // cannot pull captures from under it.
      auto tap = controller_.onVpnButtonTap();
      const bool result = co_await tap;
      co_return result;
    };
  }
  params.onDisabledTap = [this, alive = alive_] {
    if (*alive) onDisabledTap();
  };
  params.isSwitching = vpn.isConnectionTransactionInProgress.value();
  params.keepConnectedVisual = params.isSwitching;
  const bool created = button_ == nullptr;
  if (created) {
    button_ = new AnimatedVPNButton(vpn, std::move(params), sources_.log, this);
    // A child created after its parent is on screen stays hidden until it is shown explicitly.
    button_->show();
  } else {
    button_->setParams(std::move(params));
  }
  // content_ is a sibling covering the same area, so the button is kept on top to be seen and to
  // receive clicks.
  button_->raise();
  buttonOffset_ = connected ? 40 : 64;
  // A button that just appeared starts in its place; a shown one moves there.
  if (created) {
    offsetAnimation_->jumpTo(static_cast<double>(buttonOffset_));
  } else {
    offsetAnimation_->animateTo(static_cast<double>(buttonOffset_));
  }
  // Places the button even if the animation reports no change, for example when the offset was
  // already at its target.
  placeButton();
}

// The animation runs in fractions, so the value is rounded to whole pixels.
int CardListConnectionLayout::shownButtonOffset() const {
  return static_cast<int>(std::lround(offsetAnimation_->currentValue().toDouble()));
}

void CardListConnectionLayout::placeButton() {
  if (button_ == nullptr) return;
  const int offset = shownButtonOffset();
  // The offset runs from this widget's bottom edge to the circle's bottom, not the box's. At 400
  // by 600 with offset 64, x is (400 - 136) / 2 = 132 and y is 600 - 64 - 120 = 416; the box ends
  // at 552 and the circle 16 above it, at 536 = 600 - 64.
  button_->move((width() - kButtonBox) / 2, height() - offset - (kButtonBox - kButtonShadowBelow));
}

void CardListConnectionLayout::resizeEvent(QResizeEvent*) {
  // Comes first because the limits read content_'s new height. The margins apply to the cards
  // only; the button is placed against the full widget size.
  content_->setGeometry(rect().marginsRemoved(margins_));
  updateCardLimits();
  placeButton();
}

}  // namespace connection
