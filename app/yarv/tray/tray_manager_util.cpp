/*
 * Turns menu items into typed rows for the tray facility and carries clicks on those rows back
 * into connection actions. Converting the rows also records the network and node behind each key,
 * and a later click finds its target there. A switch on a live tunnel runs as a transaction: it
 * raises a shared flag, moves the tunnel in place or by disconnecting and reconnecting, then
 * lowers the flag. Header, names and selection lock read that same switching state meanwhile. init
 * has to run before clicks can arrive, since it installs the listener.
 */
#include "app/yarv/tray/tray_manager_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <exception>

#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/display/display_names.h"
#include "app/shared/modules/connection/display/network_menu_grouping.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/tray/tray_menu_manager.h"

namespace yarv {

using connection::NetworkInfo;
using connection::ServiceNodeInfo;
using connection::VpnDisplayState;
using connection::VpnDisplayStateX;

namespace {

QString t(const char* key) { return i18n::tr(QString::fromLatin1(key)); }
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
// Joins the fields of a composite label into one string: name, value and tone of a selection row,
// or traffic and latency in the header.
constexpr QChar kUnitSeparator(0x1F);
const std::string kAuto = connection::VpnConnectionController::kAutoNodeId;

// The same id under another user group counts as a different network, and an empty optional
// matches nothing.
bool sameNetwork(const std::optional<NetworkInfo>& a, const NetworkInfo& b) {
  return a && a->id() == b.id() && a->usergroup() == b.usergroup();
}

}  // namespace

TrayManagerUtil::TrayManagerUtil(TrayMenuManager& menu, TrayFacility& facility, TrayActions actions)
    : menu_(menu), facility_(facility), actions_(std::move(actions)) {
  auto* c = menu_.deps_.controller;
  // Watched here, before the menu's own refresh on the same flag, so that refresh already sees it.
  const auto noteAction = [this, c](bool held) {
    const VpnDisplayState s = c->vpnDisplayState.value();
    // The state is sampled when the flag changes. An action begun while idle or disconnected is a
    // connect; one begun in another state leaves this false, so a disconnect is not shown as
    // connecting. Releasing the flag clears it in every state.
    connectActionPending_ = held && (s == VpnDisplayState::idle || s == VpnDisplayState::disconnected);
  };
  // Takes in an action that is already running when this object is built.
  noteAction(c->isConnectionActionInProgress.value());
  actionLockWatch_ = c->isConnectionActionInProgress.listen(noteAction);
  // Each action the caller left empty from here on falls back to the controller. The lambdas keep
  // its bare pointer, so it must outlive them. confirm, errorToast and showAndActivateWindow get
  // no fallback and are tested before each use.
  if (!actions_.userConnect) actions_.userConnect = [c] { return c->userConnect(); };
  if (!actions_.userDisconnect) actions_.userDisconnect = [c] { return c->userDisconnect(); };
  if (!actions_.changeNetwork)
    actions_.changeNetwork = [c](NetworkInfo n, bool awaitList) { return c->changeNetwork(std::move(n), awaitList); };
  if (!actions_.changeNode) actions_.changeNode = [c](const ServiceNodeInfo& n) { c->changeNode(n); };
  if (!actions_.getServiceNodeList)
    actions_.getServiceNodeList = [c](std::string id) { return c->getServiceNodeList(std::move(id)); };
  if (!actions_.waitForConnectCooldown) actions_.waitForConnectCooldown = [c] { return c->waitForConnectCooldown(); };
  if (!actions_.switchInPlace)
    actions_.switchInPlace = [c](bool autoSelect, std::string networkId, std::string nodeId,
                                 std::optional<std::string> group, bool isNetworkSwitch) {
      return c->switchConnectedNodeInPlace(autoSelect, std::move(networkId), std::move(nodeId), std::move(group),
                                           isNetworkSwitch);
    };
  if (!actions_.refreshIfStale)
    actions_.refreshIfStale = [c](std::string reason) { return c->refreshNetworkAndNodeIfStale(std::move(reason)); };
  if (!actions_.nowMs) actions_.nowMs = [] { return kit::processClock().wallNowMs(); };
  assetRoot_ = QCoreApplication::applicationDirPath() + QStringLiteral("/assets/");
}

TrayManagerUtil::~TrayManagerUtil() {
  // The menu can still be open at destruction, with no close report to drop the watcher. menu_ is
  // a reference, so the menu manager must still be alive here.
  if (watching_ && menu_.deps_.latency != nullptr) menu_.deps_.latency->removeWatcher(kWatcher);
}

connection::VpnConnectionController& TrayManagerUtil::controller() const { return *menu_.deps_.controller; }

// Starts a task nobody waits for. The task is passed as a parameter, not captured, so it lives in
// the wrapper coroutine's frame after the temporary lambda is gone. Its exceptions end here:
// standard ones are logged, others are dropped.
void TrayManagerUtil::fire(kit::Task<void> task) {
  [](kit::Task<void> t) -> kit::Task<void> {
    try {
      co_await t;
    } catch (const std::exception& e) {
      app::logUtil().warning(QStringLiteral("tray action failed error=") + e.what(), QStringLiteral("tray.menu"));
    } catch (...) {
    }
  }(std::move(task));
}

void TrayManagerUtil::init(const QString& iconPath, const std::optional<std::vector<TrayMenuItem>>& items) {
  subscriptions_.push_back(controller().isConnectionTransactionInProgress.listen([this](bool inProgress) {
    // Acts only when the transaction flag falls while a tray switch is still marked, meaning that
    // something other than endTransaction ended it. Without this the header would stay on the
    // switching title.
    if (inProgress || !isSwitching_) return;
    isSwitching_ = false;
    pendingSwitchTarget_.reset();
    fire(refreshMenuAfterAction());
  }));
  updateIcon(iconPath);
  updateContextMenu(items);
  TrayListener listener;
  listener.onLeftMouseDown = [this] {
    if (menu_.deps_.tray != nullptr && menu_.deps_.tray->isLoggedIn()) {
      fire(popUpContextMenu());
    } else if (actions_.showAndActivateWindow) {
      actions_.showAndActivateWindow();
    }
  };
  // Signed out, a right click does nothing; only the left click leads to the window.
  listener.onRightMouseDown = [this] {
    if (menu_.deps_.tray != nullptr && menu_.deps_.tray->isLoggedIn()) fire(popUpContextMenu());
  };
  listener.onMenuClosed = [this] { handleContextMenuDidClose(); };
  listener.onCheckboxRowClicked = [this](const TrayRow& row) { handleCheckboxMenuItemClick(row); };
  listener.onRowClicked = [this](const TrayRow& row) {
    if (!row.key.isEmpty()) forwardMenuClick(row.key);
  };
  facility_.setListener(std::move(listener));
}

// ---- status header ----

VpnDisplayState TrayManagerUtil::statusHeaderDisplayState() const {
  // Precedence: a temporary state wins over everything, then a pending connect shows as
  // connecting, then the controller's real state applies.
  if (temporaryStatusHeaderState_) return *temporaryStatusHeaderState_;
  const VpnDisplayState s = controller().vpnDisplayState.value();
  // The connect's pre-checks (seconds against a slow manager) come before the state machine moves.
  if (connectActionPending_ && controller().isConnectionActionInProgress.value() &&
      (s == VpnDisplayState::idle || s == VpnDisplayState::disconnected))
    return VpnDisplayState::connecting;
  return s;
}

bool TrayManagerUtil::isSwitchingNetworkNode() const {
  // isSwitching_ marks a switch begun from this tray; the controller's flag covers any transaction
  // announced there.
  return isSwitching_ || controller().isConnectionTransactionInProgress.value();
}

bool TrayManagerUtil::isNetworkNodeSelectionLocked(bool actionLock, bool cooldown, VpnDisplayState state,
                                                   bool switching) {
  // The cooldown locks only a connected-like state, where a selection would move the tunnel.
  // Disconnected, with no action or switch running, a choice during the cooldown is allowed
  // because it only changes the selection and starts no connect.
  return switching || actionLock || (VpnDisplayStateX::isConnectedLike(state) && cooldown) ||
         VpnDisplayStateX::isBusy(state);
}

TrayStatusPayload TrayManagerUtil::buildStatusPayload() const {
  const auto& c = controller();
  const VpnDisplayState s = statusHeaderDisplayState();
  const bool w = isSwitchingNetworkNode();
  TrayStatusPayload p;
  // The busy titles name the network they act on.
  const i18n::Params network{
      {QStringLiteral("name"), displayNetworkName(connection::filterVisibleNetworkMenuItems(menu_.networks_))}};
  // A switch may pass through disconnecting and connecting. One title for the whole of it keeps
  // the header steady.
  if (w) {
    p.title = t("traySwitchingNetworkNode");
  } else {
    switch (s) {
      case VpnDisplayState::connecting:
        p.title = i18n::tr(QStringLiteral("trayConnectingToNetwork"), network);
        break;
      case VpnDisplayState::connected:
        p.title = t("trayConnected");
        break;
      case VpnDisplayState::disconnecting:
        p.title = i18n::tr(QStringLiteral("trayDisconnectingFromNetwork"), network);
        break;
      case VpnDisplayState::reconnecting:
        p.title = t("reconnecting");
        break;
      case VpnDisplayState::unhealthy:
        p.title = t("connectionUnhealthy");
        break;
      case VpnDisplayState::idle:
      case VpnDisplayState::disconnected:
        p.title = t("trayDisconnected");
        break;
    }
  }
  p.titleTone = !w && (s == VpnDisplayState::reconnecting || s == VpnDisplayState::unhealthy)
                    ? QStringLiteral("error")
                    : QStringLiteral("normal");
  // While idle or disconnected, the switch appears only if there is something to connect to: a
  // selected network and a non-empty node list.
  p.switchVisible = w || VpnDisplayStateX::isConnectedLike(s) || VpnDisplayStateX::isBusy(s) ||
                    (c.selectedNetwork.value().has_value() && !c.serviceNodeList.empty());
  // Already on while connecting and still on during a switch, but off as soon as a disconnect
  // begins.
  p.switchOn = w || (s != VpnDisplayState::idle && s != VpnDisplayState::disconnected &&
                     s != VpnDisplayState::disconnecting);
  // forwardMenuClick tests the same locks again when the switch is clicked, so a change here needs
  // the matching change there.
  p.switchEnabled = p.switchVisible && !VpnDisplayStateX::isBusy(s) && !w &&
                    !c.isConnectionActionInProgress.value() && !c.isConnectCooldownActive.value();
  p.traffic = buildStatusTraffic();
  p.latency = buildStatusLatency();
  return p;
}

QString TrayManagerUtil::buildStatusTraffic() const {
  const auto* traffic = menu_.deps_.traffic;
  if (traffic == nullptr) return {};
  // An empty result also removes the whole metrics row, latency included. During a switch the
  // totals stay visible even though the state may drop out of connected.
  if (!isSwitchingNetworkNode() && !VpnDisplayStateX::isConnectedLike(statusHeaderDisplayState())) return {};
  return QStringLiteral("↑ ") + QString::fromStdString(traffic->uploadTotal.value()) + QLatin1Char(' ') +
         QString::fromStdString(traffic->uploadUnit.value()) + QStringLiteral("   ↓ ") +
         QString::fromStdString(traffic->downloadTotal.value()) + QLatin1Char(' ') +
         QString::fromStdString(traffic->downloadUnit.value());
}

QString TrayManagerUtil::buildStatusLatency() const {
  // Only a plain connected state has a latency; reconnecting and unhealthy get none. A probe value
  // of 42 gives "42 ms", while zero or a negative value gives "-- ms".
  if (isSwitchingNetworkNode() || statusHeaderDisplayState() != VpnDisplayState::connected) return {};
  const int ms = controller().udpProbeLatencyMs.value();
  return (ms > 0 ? QString::number(ms) : QStringLiteral("--")) + QStringLiteral(" ms");
}

std::vector<TrayRow> TrayManagerUtil::buildDesktopStatusItems() {
  const TrayStatusPayload p = buildStatusPayload();
  std::vector<TrayRow> rows;
  TrayRow header;
  // Ids continue from the counter that convertToMenu resets just before calling this.
  header.id = nextRowId_++;
  header.key = QStringLiteral("system_proxy");
  header.type = QStringLiteral("statusHeader");
  header.label = p.title;
  // The tool tip carries the switch's state as fields, not text for the user. During a switch it
  // reads "traySwitch:true:true:false:normal": visible, on, not enabled, normal tone.
  header.toolTip = QStringLiteral("traySwitch:%1:%2:%3:%4")
                       .arg(flag(p.switchVisible), flag(p.switchOn), flag(p.switchEnabled), p.titleTone);
  header.disabled = true;
  rows.push_back(header);
  if (!p.traffic.isEmpty()) {
    TrayRow metrics;
    metrics.id = nextRowId_++;
    metrics.key = QStringLiteral("tray_status_metrics");
    metrics.type = QStringLiteral("statusHeader");
    metrics.label = p.latency.isEmpty() ? p.traffic : p.traffic + kUnitSeparator + p.latency;
    metrics.disabled = true;
    rows.push_back(metrics);
  }
  TrayRow separator;
  separator.id = nextRowId_++;
  separator.key = QStringLiteral("tray_status_separator");
  separator.type = QStringLiteral("separator");
  separator.disabled = true;
  rows.push_back(separator);
  return rows;
}

// ---- conversion ----

std::vector<TrayRow> TrayManagerUtil::convertToMenu(const std::vector<TrayMenuItem>& items, bool topLevel) {
  std::vector<TrayRow> rows;
  // Only the top level resets the targets and ids; the recursive calls for submenus add to the
  // same map and numbering. With a metrics row, the status rows take ids 1 to 3, the first item
  // gets 4 and its first child 5.
  if (topLevel) {
    targetsByKey_.clear();
    nextRowId_ = 1;
    rows = buildDesktopStatusItems();
  }
  for (const auto& item : items) {
    // Recorded for items at every depth, whatever row type they become. If two items share a key,
    // the later one's target wins.
    if (item.network && item.node) targetsByKey_[item.key] = TrayNetworkNodeTarget{*item.network, *item.node};
    TrayRow row;
    row.id = nextRowId_++;
    row.key = item.key;
    if (item.isSeparator) {
      row.type = QStringLiteral("separator");
      row.disabled = true;
    } else if (item.isSpaceHeader) {
      row.type = QStringLiteral("spaceHeader");
      row.label = item.label;
      row.icon = assetRoot_ + QStringLiteral("packages/shared/assets/icons/") + item.iconName;
      row.disabled = true;
    } else if (item.key == QLatin1String("network_selection") || item.key == QLatin1String("node_selection") ||
               !item.children.empty()) {
      // The two selection keys become submenus even with no children, so an empty list keeps its
      // row. This test must stay ahead of the checkbox one, whose prefixes also match these keys.
      row.type = QStringLiteral("valueSubmenu");
      row.label = item.label;
      row.disabled = !item.enabled;
      row.submenu = convertToMenu(item.children, false);
    } else if (item.isCheckbox &&
               (item.key.startsWith(QLatin1String("network_")) || item.key.startsWith(QLatin1String("node_")))) {
      row.type = QStringLiteral("persistentCheckbox");
      // With a value the label holds three fields, such as "Tokyo", "42 ms" and the tone, split by
      // the separator. Without one it is the bare name and the tone is left out.
      row.label = item.valueText.isEmpty()
                      ? item.label
                      : item.label + kUnitSeparator + item.valueText + kUnitSeparator + item.valueTone;
      // Used as a marker that the click should close the menu, not as text to show.
      row.toolTip = item.closeMenuOnClick ? QStringLiteral("trayCloseMenuOnClick") : QString();
      row.checked = item.checked;
      row.disabled = !item.enabled;
    } else if (item.isCheckbox) {
      row.type = QStringLiteral("checkbox");
      row.label = item.label;
      row.checked = item.checked;
      row.disabled = !item.enabled;
    } else {
      row.type = QStringLiteral("normal");
      row.label = item.label;
      row.disabled = !item.enabled;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void TrayManagerUtil::updateContextMenu(const std::optional<std::vector<TrayMenuItem>>& items) {
  if (!items || items->empty()) {
    // With no items there is no status header either. The targets go too, so a late click cannot
    // select from a menu that has been taken away.
    targetsByKey_.clear();
    facility_.setMenu({});
    return;
  }
  facility_.setMenu(convertToMenu(*items, true));
}

kit::Task<void> TrayManagerUtil::updateMenu(std::optional<std::vector<TrayMenuItem>> items) {
  // The parameter is taken by value, so the list belongs to the coroutine's own frame rather than
  // to the caller.
  updateContextMenu(items);
  co_return;
}

void TrayManagerUtil::updateIcon(const QString& path) {
  // Repeated refreshes with an unchanged path leave the icon alone; the tool tip is cleared on
  // each call.
  if (path != lastIconPath_) {
    facility_.setIcon(path);
    lastIconPath_ = path;
  }
  facility_.setToolTip(QString());
}

// ---- display names ----

QString TrayManagerUtil::displayNetworkName(const std::vector<NetworkInfo>& visible) const {
  const auto& c = controller();
  // The switch target comes first, then the connected network, then the selected one, since the
  // selection can differ from what the tunnel uses. A connected network without a localized name
  // falls through to the selection.
  if (isSwitching_ && pendingSwitchTarget_) return connection::networkMenuDisplayName(pendingSwitchTarget_->network, visible);
  if (VpnDisplayStateX::isConnectedLike(statusHeaderDisplayState()) && c.connectedNetwork.value() &&
      !connection::localizedName(*c.connectedNetwork.value()).isEmpty())
    return connection::networkMenuDisplayName(*c.connectedNetwork.value(), visible);
  if (c.selectedNetwork.value()) return connection::networkMenuDisplayName(*c.selectedNetwork.value(), visible);
  return {};
}

bool TrayManagerUtil::shouldDisplayAutoSelection(VpnDisplayState state) const {
  const auto& c = controller();
  const std::string& selected = c.selectedServer.value().id();
  // An explicit selection decides alone. Only when no server is selected does the live
  // connection's own auto flag count.
  if (!selected.empty()) return selected == kAuto;
  return VpnDisplayStateX::isConnectedLike(state) && c.connectedAutoSelect.value();
}

QString TrayManagerUtil::displayNodeName() const {
  const auto& c = controller();
  if (isSwitching_ && pendingSwitchTarget_) {
    return pendingSwitchTarget_->node.id() == kAuto ? t("autoSelect")
                                                     : connection::localizedName(pendingSwitchTarget_->node);
  }
  const VpnDisplayState s = statusHeaderDisplayState();
  const bool showAuto = shouldDisplayAutoSelection(s);
  if (VpnDisplayStateX::isConnectedLike(s)) {
    const QString name = c.connectedServer.value() ? connection::localizedName(*c.connectedServer.value()) : QString();
    // With autoSelect translated as "Auto" and a connected node named "Tokyo", this gives
    // "Auto(Tokyo)".
    if (showAuto) return name.isEmpty() ? t("autoSelect") : t("autoSelect") + "(" + name + ")";
    if (!name.isEmpty()) return name;
  }
  // Reached when not connected, or when connected to a node without a name: the selection is shown
  // instead, and nothing at all if no network is selected.
  if (!c.selectedNetwork.value()) return {};
  if (c.selectedServer.value().id() == kAuto) return t("autoSelect");
  return connection::localizedName(c.selectedServer.value());
}

std::optional<std::string> TrayManagerUtil::networkNodeSwitchTargetNetworkId() const {
  // This getter and the two after it have a value only while a switch of a live tunnel is pending,
  // so an empty result means there is no target.
  if (!pendingSwitchTarget_) return std::nullopt;
  return pendingSwitchTarget_->network.id();
}
std::optional<std::string> TrayManagerUtil::networkNodeSwitchTargetNetworkUserGroup() const {
  if (!pendingSwitchTarget_) return std::nullopt;
  return pendingSwitchTarget_->network.usergroup();
}
std::optional<std::string> TrayManagerUtil::networkNodeSwitchTargetNodeId() const {
  if (!pendingSwitchTarget_) return std::nullopt;
  return pendingSwitchTarget_->node.id();
}

// ---- interaction ----

kit::Task<void> TrayManagerUtil::showTemporaryStatusHeaderState(VpnDisplayState state) {
  // Stays in force over the real state until clearTemporaryStatusHeaderState is called, so each
  // call needs its counterpart.
  temporaryStatusHeaderState_ = state;
  auto refreshing = menu_.refreshMenu();
  co_await refreshing;
}

kit::Task<void> TrayManagerUtil::clearTemporaryStatusHeaderState() {
  temporaryStatusHeaderState_.reset();
  auto refreshing = menu_.refreshMenu();
  co_await refreshing;
}

kit::Task<void> TrayManagerUtil::refreshMenuAfterAction() {
  auto refreshing = menu_.refreshMenu(false, true);
  co_await refreshing;
}

kit::Task<void> TrayManagerUtil::popUpContextMenu() {
  // Awaited before the pop-up, so the menu opens with rows built from the current state.
  auto refreshing = menu_.refreshMenu(true, true);
  co_await refreshing;
  // Set before the pop-up is awaited, because the menu may close during that wait. The close
  // handler then clears it and the check below adds no watcher; setting it afterwards would leave
  // probing on for a closed menu.
  isMenuOpen_ = true;
  auto popping = facility_.popUpMenu();
  co_await popping;
  // Not awaited, so a slow network refresh does not hold up the latency probe.
  fire(actions_.refreshIfStale("tray_menu_opened"));
  if (isMenuOpen_ && menu_.deps_.latency != nullptr) {
    watching_ = true;
    menu_.deps_.latency->addWatcher(kWatcher);
    (void)menu_.deps_.latency->probeNow("tray_menu_opened");
  }
}

void TrayManagerUtil::handleContextMenuDidClose() {
  isMenuOpen_ = false;
  watching_ = false;
  if (menu_.deps_.latency != nullptr) menu_.deps_.latency->removeWatcher(kWatcher);
}

void TrayManagerUtil::handleCheckboxMenuItemClick(const TrayRow& row) {
  auto it = targetsByKey_.find(row.key);
  if (it != targetsByKey_.end()) {
    // The key's prefix tells a network row from a node row, as both carry a network and a node.
    // selectNetworkNode gets its own copy of the target, since a menu rebuild during its waits
    // clears this map.
    fire(selectNetworkNode(it->second, row.key.startsWith(QLatin1String("network_"))));
  } else {
    forwardMenuClick(row.key);
  }
}

void TrayManagerUtil::forwardMenuClick(const QString& key) {
  // Status rows and the two submenu parents are not actions, so their keys stop here.
  if (key.startsWith(QLatin1String("tray_status_")) || key == QLatin1String("network_selection") ||
      key == QLatin1String("node_selection"))
    return;
  if (key == QLatin1String("system_proxy")) {
    const auto& c = controller();
    // The menu on screen may be older than the state, so the locks are read afresh and a click on
    // an outdated switch is ignored.
    if (isSwitchingNetworkNode() || VpnDisplayStateX::isBusy(statusHeaderDisplayState()) ||
        c.isConnectionActionInProgress.value() || c.isConnectCooldownActive.value())
      return;
  }
  const qint64 now = actions_.nowMs();
  // Drops a repeat of the same key up to and including kDebounceMs after the last forwarded click;
  // another key passes at once. Dropped clicks do not extend the window, because the time is
  // stored only below. This also absorbs a second report of one click.
  if (key == lastClickKey_ && now - lastClickAtMs_ <= kDebounceMs) return;
  lastClickKey_ = key;
  lastClickAtMs_ = now;
  if (onMenuItemClick_) onMenuItemClick_(key);
}

bool TrayManagerUtil::isSelectionLockedNow() const {
  // An open confirmation locks selection too, so a second click cannot start another switch behind
  // it. The real connection state is used below, not the header's temporary one.
  if (isConfirmDialogShowing_) return true;
  const auto& c = controller();
  return isNetworkNodeSelectionLocked(c.isConnectionActionInProgress.value(), c.isConnectCooldownActive.value(),
                                      c.vpnDisplayState.value(), isSwitchingNetworkNode());
}

kit::Task<void> TrayManagerUtil::endTransaction(bool connectedLike) {
  // A selection made while disconnected never raised the transaction flag, so there is nothing to
  // undo.
  if (!connectedLike) co_return;
  // Cleared before the flag is lowered, so the listener set up in init returns early and the menu
  // is refreshed once, not twice.
  isSwitching_ = false;
  pendingSwitchTarget_.reset();
  controller().isConnectionTransactionInProgress.set(false);
  auto refreshing = refreshMenuAfterAction();
  co_await refreshing;
}

kit::Task<void> TrayManagerUtil::selectNetworkNode(TrayNetworkNodeTarget target, bool isNetwork) {
  auto& c = controller();
  if (isSelectionLockedNow()) co_return;
  const bool same = sameNetwork(c.selectedNetwork.value(), target.network);
  // A click on the current network is ignored even if the row's node differs from the selected
  // one. A node row is ignored only when both its network and its node match.
  if (isNetwork && same) co_return;
  if (!isNetwork && same && c.selectedServer.value().id() == target.node.id()) co_return;

  // Only moving a live tunnel to another network asks first; node changes and choices made while
  // disconnected go ahead directly.
  if (isNetwork && VpnDisplayStateX::isConnectedLike(c.vpnDisplayState.value())) {
    if (isConfirmDialogShowing_) co_return;
    isConfirmDialogShowing_ = true;
    bool confirmed = false;
    std::exception_ptr failure;
    try {
      if (actions_.confirm) {
        auto asking = actions_.confirm(
            i18n::tr(QStringLiteral("trayConfirmSwitchMessage"), {{"target", connection::localizedName(target.network)}}),
            t("confirm"), t("cancel"));
        confirmed = co_await asking;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Lowered before the exception goes on; otherwise a failed dialog would lock selection for
    // good.
    isConfirmDialogShowing_ = false;
    if (failure) std::rethrow_exception(failure);
    // Only a real "yes" switches: a missing or failed dialog must not move the tunnel.
    if (!confirmed) co_return;
    // The state may have changed while the dialog was open, so the lock is tested again. The
    // connected check below is also taken afresh.
    if (isSelectionLockedNow()) co_return;
  }

  // Each accepted selection gets a new number. After a wait, a differing number means that a later
  // choice has taken over and this one must not write its selection.
  const uint64_t g = ++selectionGeneration_;
  const bool connected = VpnDisplayStateX::isConnectedLike(c.vpnDisplayState.value());
  QElapsedTimer stopwatch;
  if (connected) {
    // The mark and target are set before the flag is raised, so its listeners already see where
    // the switch is going.
    isSwitching_ = true;
    pendingSwitchTarget_ = target;
    c.isConnectionTransactionInProgress.set(true);
    stopwatch.start();
  }
  const auto ms = [&stopwatch] { return QString::number(stopwatch.isValid() ? stopwatch.elapsed() : 0); };

  std::exception_ptr failure;
  try {
    // True from the start when disconnected: the shared branch below then only changes the
    // selection, as its disconnect and connect steps also depend on connected.
    bool reconnect = !connected;
    if (connected) {
      auto refreshing = refreshMenuAfterAction();
      co_await refreshing;
      auto switching = actions_.switchInPlace(target.node.id() == kAuto, target.network.id(), target.node.id(),
                                              target.network.usergroup(), isNetwork);
      // Three outcomes: true means the tunnel moved, so the selection follows; false leaves the
      // selection as it was; no value makes a network switch fall back to a reconnect, while a
      // node switch only shows an error.
      const std::optional<bool> outcome = co_await switching;
      if (outcome == true) {
        if (selectionGeneration_ == g) {
          if (isNetwork) {
            auto changing = actions_.changeNetwork(target.network, false);
            co_await changing;
          } else {
            actions_.changeNode(target.node);
          }
        }
      } else if (!outcome.has_value()) {
        if (isNetwork) {
          reconnect = true;
        } else if (actions_.errorToast) {
          actions_.errorToast(t("connectionVpnError"));
        }
      }
    }
    if (reconnect) {
      if (connected) {
        auto refreshing = refreshMenuAfterAction();
        co_await refreshing;
        auto disconnecting = actions_.userDisconnect();
        co_await disconnecting;
        app::logUtil().info(QStringLiteral("switch txn(tray): disconnect done at ") + ms() +
                                QStringLiteral("ms isNetworkSwitch=") + flag(isNetwork),
                            QStringLiteral("vpn.switch"));
      }
      bool stop = false;
      if (sameNetwork(c.selectedNetwork.value(), target.network)) {
        // The network is already selected, so its node list is loaded only if it has no node to
        // connect to.
        if (!c.hasConnectableNode()) {
          auto loading = actions_.getServiceNodeList(target.network.id());
          co_await loading;
        }
      } else {
        // The second argument is true when disconnected and false during a reconnect.
        auto changing = actions_.changeNetwork(target.network, !connected);
        co_await changing;
      }
      // A newer selection made during the waits above stops this one from setting its node or
      // connecting.
      if (selectionGeneration_ != g) stop = true;
      if (!stop) {
        if (!isNetwork) actions_.changeNode(target.node);
        if (connected) {
          // The disconnect has just happened, so the connect is held back until the cooldown wait
          // completes.
          auto cooling = actions_.waitForConnectCooldown();
          co_await cooling;
          app::logUtil().info(QStringLiteral("switch txn(tray): cooldown done at ") + ms() +
                                  QStringLiteral("ms, connecting"),
                              QStringLiteral("vpn.switch"));
          auto connecting = actions_.userConnect();
          // The result is only logged: a connect that returns false still ends the transaction in
          // the normal way.
          const bool r = co_await connecting;
          app::logUtil().info(QStringLiteral("switch txn(tray): connect returned=") + flag(r) + " at " + ms() + "ms",
                              QStringLiteral("vpn.switch"));
        }
      }
    }
  } catch (...) {
    // Kept for later because a coroutine cannot co_await inside a catch handler, and the
    // transaction has to be ended first.
    failure = std::current_exception();
  }
  // Runs after success, a superseded choice and a failure alike. Skipping it would leave the
  // header on switching and the selection locked. The rethrown error then ends in fire, which logs
  // it.
  auto ending = endTransaction(connected);
  co_await ending;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace yarv
