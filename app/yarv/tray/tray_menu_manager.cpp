/*
 * Builds the tray's menu model from the connection state and picks the tray icon. Listeners set up
 * by init() ask refreshMenu() for a rebuild; requests are merged and one posted drain() takes a
 * snapshot, builds the items and hands them to the util, which owns the open and switching flags
 * read here. Node lists per network are loaded in the background into nodesByNetwork_, from which
 * the node submenu is drawn. Icon updates take a separate, direct path to the util. Work that
 * resumes after a wait checks alive_ before it touches the manager, and a newer node load makes an
 * older one stop.
 */
#include "app/yarv/tray/tray_menu_manager.h"

#include <QByteArray>

#include "app/kit/locator.h"
#include "app/kit/loop.h"
#include "app/kit/require.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/display/display_names.h"
#include "app/shared/modules/connection/display/network_menu_grouping.h"
#include "app/shared/modules/connection/display/virtual_network_sorter.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/network_list/network_node_memory_cache.h"
#include "app/shared/modules/connection/network_list/registered_network_list_service.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/tray/tray_manager_util.h"

namespace yarv {

using connection::NetworkInfo;
using connection::ServiceNodeInfo;
using connection::VpnDisplayState;
using connection::VpnDisplayStateX;

namespace {

QString t(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// Carries the controller's auto id, so a row holding this node asks for automatic selection and
// compares equal to an auto highlight.
ServiceNodeInfo autoPlaceholder() {
  ServiceNodeInfo node;
  node.set_id(connection::VpnConnectionController::kAutoNodeId);
  node.set_name(t("autoSelect").toStdString());
  return node;
}

QString spaceIcon(connection::NetworkMenuSpaceKind kind) {
  switch (kind) {
    case connection::NetworkMenuSpaceKind::system:
      return QStringLiteral("space_system.png");
    case connection::NetworkMenuSpaceKind::enterprise:
      return QStringLiteral("space_enterprise.png");
    case connection::NetworkMenuSpaceKind::mine:
      return QStringLiteral("space_my.png");
    case connection::NetworkMenuSpaceKind::other:
      return QStringLiteral("space_other.png");
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks an icon.
  return {};
}

QString toneText(connection::NodeLatencyTone tone) {
  switch (tone) {
    case connection::NodeLatencyTone::normal:
      return QStringLiteral("normal");
    case connection::NodeLatencyTone::warn:
      return QStringLiteral("warn");
    case connection::NodeLatencyTone::danger:
      return QStringLiteral("danger");
    case connection::NodeLatencyTone::muted:
      return QStringLiteral("muted");
  }
  return {};
}

// The id alone does not identify a network: the same id may appear under two user groups, and
// comparing both checks one row instead of two. networkItemKey() encodes the same pair.
bool sameNetwork(const NetworkInfo& a, const std::string& id, const std::string& group) {
  return a.id() == id && a.usergroup() == group;
}

}  // namespace

// The three exit steps are checked up front because handleExitApp() calls them without a test. The
// other optional hooks are tested where they are used, while the controller is dereferenced
// throughout and must be set.
TrayMenuManager::TrayMenuManager(TrayMenuDeps deps) : deps_(std::move(deps)) {
  kit::requireCollaborator(deps_.exit.disconnect != nullptr, "TrayMenuManager", "exit disconnect");
  kit::requireCollaborator(deps_.exit.stopVpn != nullptr, "TrayMenuManager", "exit tunnel stop");
  kit::requireCollaborator(deps_.exit.endProcess != nullptr, "TrayMenuManager", "process end");
}

// Posted jobs and suspended coroutines hold their own copy of this shared flag, so they can still
// read it once the manager is gone and stop before using a member.
TrayMenuManager::~TrayMenuManager() { *alive_ = false; }

// An injected sink gets the level unchanged. Without one, "warning" goes to the application log as
// a warning and any other level is written as info.
void TrayMenuManager::log(const QString& level, const QString& tag, const QString& text) const {
  if (deps_.log) {
    deps_.log(level, tag, text);
  } else if (level == QLatin1String("warning")) {
    app::logUtil().warning(text, tag);
  } else {
    app::logUtil().info(text, tag);
  }
}

// Runs a task nobody awaits. The task is moved into the coroutine's parameter, so it lives as long
// as the wait on it, and the lambda captures nothing that could dangle. Exceptions end here
// silently, so a task that needs its failure known has to log it itself.
void TrayMenuManager::fire(kit::Task<void> task) {
  [](kit::Task<void> t) -> kit::Task<void> {
    try {
      co_await t;
    } catch (...) {
    }
  }(std::move(task));
}

// The NUL byte between id and group keeps pairs apart that would otherwise join to the same text,
// such as "ab" with "c" and "a" with "bc". Base64 then makes the bytes plain text: id "a" with
// group "b" gives the bytes 61 00 62 and the key "network_YQBi".
QString TrayMenuManager::networkItemKey(const NetworkInfo& network) {
  QByteArray raw = QByteArray::fromStdString(network.id());
  raw.append('\0');
  raw.append(QByteArray::fromStdString(network.usergroup()));
  return QStringLiteral("network_") + QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding));
}

// Gathers the live inputs for the util's static rule, so the menu and the util decide by the same
// condition. Before init() there is no util, which counts as not switching.
bool TrayMenuManager::isNetworkNodeSelectionLocked() const {
  const auto& c = *deps_.controller;
  return TrayManagerUtil::isNetworkNodeSelectionLocked(c.isConnectionActionInProgress.value(),
                                                       c.isConnectCooldownActive.value(), c.vpnDisplayState.value(),
                                                       util_ != nullptr && util_->isSwitchingNetworkNode());
}

// Copies the observable lists in sorted form. drain() calls this right before buildMenu(), so a
// rebuild shows current values even if earlier change notices were dropped while the menu was
// closed. Without a virtual network source the network list is empty.
void TrayMenuManager::syncMenuStateSnapshot() {
  networks_ = deps_.virtualNetwork != nullptr
                  ? connection::VirtualNetworkSorter::sortNetworks(deps_.virtualNetwork->networkList.value())
                  : std::vector<NetworkInfo>{};
  nodes_ = connection::VirtualNetworkSorter::sortServiceNodes(deps_.controller->serviceNodeList.value());
}

// No value means signed out, which the util can tell apart from a menu that has no items.
std::optional<std::vector<TrayMenuItem>> TrayMenuManager::buildMenu() const {
  if (deps_.tray == nullptr || !deps_.tray->isLoggedIn()) return std::nullopt;
  return buildLoggedInMenu();
}

std::vector<TrayMenuItem> TrayMenuManager::buildLoggedInMenu() const {
  std::vector<TrayMenuItem> items;
  items.push_back(buildNetworkSelectionMenu());
  items.push_back(buildNodeSelectionMenu());
  TrayMenuItem separator;
  separator.key = QStringLiteral("separator_main");
  separator.isSeparator = true;
  items.push_back(separator);
  // The first string of each pair must stay equal to the one in the table of tray_menu_key.cpp, or
  // trayMenuKeyFromValue() turns the clicked key into unknown. The second is the translation key,
  // and the order here is the order in the menu.
  const std::pair<const char*, const char*> fixed[] = {{"open_main", "openMain"},
                                                       {"privacy_check", "trayPrivacyCheck"},
                                                       {"more_settings", "moreSettings"},
                                                       {"exit", "trayExitApp"}};
  for (const auto& [key, text] : fixed) {
    TrayMenuItem item;
    item.key = QString::fromLatin1(key);
    item.label = t(text);
    items.push_back(item);
  }
  return items;
}

TrayMenuItem TrayMenuManager::buildNetworkSelectionMenu() const {
  const auto& c = *deps_.controller;
  const bool locked = isNetworkNodeSelectionLocked();
  const bool connectedLike = VpnDisplayStateX::isConnectedLike(c.vpnDisplayState.value());
  const auto visible = connection::filterVisibleNetworkMenuItems(networks_);
  const QString accountId = connection::currentNetworkMenuAccountId();
  const auto groups = connection::groupNetworkMenuItemsBySpace(visible, accountId);
  const bool headers = connection::shouldShowNetworkSpaceHeaders(groups);

  std::string highlightedId;
  std::string highlightedGroup;
  bool hasHighlight = false;
  // A pending switch target wins over the controller's selection, so the check mark sits on the
  // network the user asked for while the controller may still hold the old one. With neither, no
  // row is checked.
  if (util_ != nullptr && util_->pendingSwitchTarget()) {
    highlightedId = util_->pendingSwitchTarget()->network.id();
    highlightedGroup = util_->pendingSwitchTarget()->network.usergroup();
    hasHighlight = true;
  } else if (c.selectedNetwork.value()) {
    highlightedId = c.selectedNetwork.value()->id();
    highlightedGroup = c.selectedNetwork.value()->usergroup();
    hasHighlight = true;
  }

  TrayMenuItem submenu;
  submenu.key = QStringLiteral("network_selection");
  const ServiceNodeInfo placeholder = autoPlaceholder();
  for (const auto& group : groups) {
    // The header is made from the group's first network, so an empty group has to be skipped
    // before front() is called.
    if (group.empty()) continue;
    if (headers) {
      const NetworkInfo& first = group.front();
      const auto kind = connection::networkMenuSpaceKindOf(first, accountId);
      TrayMenuItem header;
      header.key = QStringLiteral("space_header_") + connection::networkMenuSpaceKey(first);
      header.label = connection::networkMenuSpaceTitle(first, kind);
      header.isSpaceHeader = true;
      // The header is a title among the rows, so it is disabled and carries neither a network nor
      // a node.
      header.enabled = false;
      header.iconName = spaceIcon(kind);
      submenu.children.push_back(header);
    }
    for (const auto& network : group) {
      TrayMenuItem row;
      row.key = networkItemKey(network);
      row.label = connection::networkMenuDisplayName(network, visible);
      row.isCheckbox = true;
      row.checked = hasHighlight && sameNetwork(network, highlightedId, highlightedGroup);
      // A row needs an open lock and at least one available node. With a count of 3 and no lock it
      // is enabled and shows "3"; with a count of 0 it is disabled and shows "0".
      row.enabled = !locked && network.availablenodecount() > 0;
      row.network = network;
      // Picking a network leaves the node to automatic selection, hence the placeholder instead of
      // a real node.
      row.node = placeholder;
      row.closeMenuOnClick = connectedLike;
      row.valueText = QString::number(network.availablenodecount());
      row.valueTone = QStringLiteral("secondary");
      submenu.children.push_back(std::move(row));
    }
  }
  bool hasAvailableNetwork = false;
  for (const auto& network : networks_) hasAvailableNetwork = hasAvailableNetwork || network.availablenodecount() > 0;
  const QString name = util_ != nullptr ? util_->displayNetworkName(visible) : QString();
  // The util supplies the name to show; when it is empty, or before init(), the label falls back
  // to the plain prompt.
  submenu.label = name.isEmpty() ? t("traySelectNetwork") : i18n::tr(QStringLiteral("trayNetwork"), {{"name", name}});
  submenu.enabled = hasAvailableNetwork && !locked;
  return submenu;
}

TrayMenuItem TrayMenuManager::buildNodeSelectionMenu() const {
  const auto& c = *deps_.controller;
  const bool locked = isNetworkNodeSelectionLocked();
  const bool connectedLike = VpnDisplayStateX::isConnectedLike(c.vpnDisplayState.value());
  const auto& selected = c.selectedNetwork.value();
  // As in the network submenu, the node of a pending switch replaces the controller's selected
  // server as the highlighted one.
  std::string highlightedNode = c.selectedServer.value().id();
  if (util_ != nullptr && util_->pendingSwitchTarget()) highlightedNode = util_->pendingSwitchTarget()->node.id();

  TrayMenuItem submenu;
  submenu.key = QStringLiteral("node_selection");
  if (selected) {
    // The network id is part of the key, so a node offered by two networks gets two keys: node "7"
    // under network "n1" becomes "node_n1_7".
    const std::string prefix = "node_" + selected->id() + "_";
    // The automatic row comes first and exists only where the network allows it. It represents no
    // single node, so it gets no latency text, and it is enabled only while the network has an
    // available node.
    if (selected->enableautoselect()) {
      TrayMenuItem row;
      row.key = QString::fromStdString(prefix + connection::VpnConnectionController::kAutoNodeId);
      row.label = t("autoSelect");
      row.checked = highlightedNode == connection::VpnConnectionController::kAutoNodeId;
      row.enabled = !locked && selected->availablenodecount() > 0;
      row.isCheckbox = true;
      row.network = *selected;
      row.node = autoPlaceholder();
      row.closeMenuOnClick = connectedLike;
      submenu.children.push_back(std::move(row));
    }
    // A network whose nodes have not arrived yet has no entry. find() leaves the map untouched,
    // which this const method requires, and the submenu then holds at most the automatic row.
    auto it = nodesByNetwork_.find(selected->id());
    if (it != nodesByNetwork_.end()) {
      const QString timeoutText = t("connectionLatencyTimeout");
      for (const auto& node : it->second) {
        TrayMenuItem row;
        row.key = QString::fromStdString(prefix + node.id());
        row.label = connection::localizedName(node);
        row.checked = highlightedNode == node.id();
        row.enabled = !locked;
        row.isCheckbox = true;
        row.network = *selected;
        row.node = node;
        row.closeMenuOnClick = connectedLike;
        if (deps_.latency != nullptr) {
          const auto& sample = deps_.latency->sampleFor(node.id());
          // A sample without display text leaves the value blank, while a timeout is shown with
          // the translated text passed in.
          row.valueText = sample.displayText(timeoutText).value_or(QString());
          row.valueTone = toneText(sample.tone());
        }
        submenu.children.push_back(std::move(row));
      }
    }
  }
  const QString name = util_ != nullptr ? util_->displayNodeName() : QString();
  submenu.label = name.isEmpty() ? t("traySelectNode") : name;
  // Without a selected network, or with no rows to offer, the submenu is disabled rather than
  // opening empty.
  submenu.enabled = selected.has_value() && !locked && !submenu.children.empty();
  return submenu;
}

// Asks for a rebuild and returns a future that completes once the request has been dealt with.
// Requests made before the drain starts share one future and one rebuild, so three listeners
// firing in a row cost a single pass.
kit::SharedFuture<void> TrayMenuManager::refreshMenu(bool aboutToShow, bool force) {
  const bool open = util_ != nullptr && util_->isMenuOpen();
  const bool switching = util_ != nullptr && util_->isSwitching();
  // A closed menu is not rebuilt unless the caller says it is about to show, and a running switch
  // holds back requests that are not forced. Such a call gets an already completed future, so
  // awaiting it never blocks.
  if ((!aboutToShow && !open) || (!force && switching)) {
    kit::Completer<void> done;
    done.complete();
    return done.future();
  }
  refreshPending_ = true;
  // One forced request makes the whole merged batch forced; a later ordinary request must not
  // clear the flag.
  forcePending_ = forcePending_ || force;
  if (!pendingCompletion_) pendingCompletion_.emplace();
  auto future = pendingCompletion_->future();
  scheduleDrain();
  return future;
}

void TrayMenuManager::scheduleDrain() {
  // The flag stays set until drain() finishes, so a request made during a running drain is picked
  // up by its loop instead of starting a second drain alongside it.
  if (drainScheduled_) return;
  drainScheduled_ = true;
  auto alive = alive_;
  kit::post([this, alive] {
    // The manager may be destroyed between the post and this call, so the flag is read before any
    // member is touched.
    if (*alive) fire(drain(this, alive));
  });
}

// Static, with the manager and the flag passed in, so that both stay readable in the coroutine's
// frame and each use of self after a wait can be guarded by the flag.
kit::Task<void> TrayMenuManager::drain(TrayMenuManager* self, std::shared_ptr<bool> alive) {
  while (*alive && self->refreshPending_) {
    // The pending state is taken before the rebuild starts. A request arriving during the wait
    // below then sets it afresh with its own completer and causes another round, rather than being
    // counted as served by a menu built too early.
    self->refreshPending_ = false;
    const bool force = std::exchange(self->forcePending_, false);
    std::optional<kit::Completer<void>> completion = std::exchange(self->pendingCompletion_, std::nullopt);
    // Checked again because a switch may have begun after the request was accepted. The batch is
    // then skipped, yet its waiters are still released below.
    if (force || self->util_ == nullptr || !self->util_->isSwitching()) {
      try {
        self->syncMenuStateSnapshot();
        ++self->rebuilds_;
        // Without a util an empty task takes the place of the push, giving both branches the same
        // type to await.
        auto pushing = self->util_ != nullptr ? self->util_->updateMenu(self->buildMenu())
                                               : []() -> kit::Task<void> { co_return; }();
        co_await pushing;
      } catch (const std::exception& error) {
        if (*alive) self->log("warning", "tray.menu", QStringLiteral("refresh failed error=") + error.what());
      } catch (...) {
        if (*alive) self->log("warning", "tray.menu", QStringLiteral("refresh failed error=unknown"));
      }
    }
    // Completes after success, failure and skip alike, and before the lifetime check, so a caller
    // awaiting the refresh is not left hanging even when the manager went away during the push.
    if (completion) completion->complete();
    if (!*alive) co_return;
  }
  // There is no suspension between the loop's last check and this reset, so no request can slip in
  // between and find a drain that has already stopped.
  self->drainScheduled_ = false;
}

// Fills nodesByNetwork_ in two passes: cached lists at once, then a fetch for each network, one
// after the other. Raising the generation makes any load still waiting give up at its next check.
// The network list is copied because networks_ may be replaced during a wait.
kit::Task<void> TrayMenuManager::loadNetworkNodeMenuItems() {
  const uint64_t g = ++loadGeneration_;
  const auto networks = networks_;
  auto alive = alive_;
  auto cache = deps_.nodeCache ? deps_.nodeCache : kit::Locator::instance().find<connection::NetworkNodeMemoryCache>();
  for (const auto& network : networks) {
    if (cache) {
      if (auto cached = cache->getNetworkNodes(network.id()))
        nodesByNetwork_[network.id()] = connection::VirtualNetworkSorter::sortServiceNodes(*cached);
    }
  }
  auto fetch = deps_.fetchNodes;
  if (!fetch) {
    // The registered network-list service, once per load: no retries, 5 s.
    auto registered = connection::RegisteredNetworkListService::fromLocator();
    // Without a registered service the load ends with what the cache gave.
    if (!registered) co_return;
    // The service handle is captured by value, and the closure is kept in this coroutine's frame.
    // The inner coroutine reads its capture from that closure, so fetch has to outlive each wait
    // on it.
    fetch = [registered](std::string id)
        -> kit::Task<std::pair<std::optional<std::vector<ServiceNodeInfo>>, QString>> {
      auto fetching = registered->service().getServiceNodeList(std::move(id), 0, std::chrono::seconds(5), {});
      connection::NodeListOutcome outcome = co_await fetching;
      if (!outcome.ok()) co_return std::pair{std::nullopt, QString::fromStdString(*outcome.error)};
      co_return std::pair{std::optional(std::move(outcome.nodes)), QString()};
    };
  }
  for (const auto& network : networks) {
    auto fetching = fetch(network.id());
    auto [nodes, error] = co_await fetching;
    // The lifetime flag is tested first because the generation is itself a member. A result of an
    // outdated load is dropped, so it cannot overwrite the lists of the newer one.
    if (!*alive || loadGeneration_ != g) co_return;
    if (nodes) {
      nodesByNetwork_[network.id()] = connection::VirtualNetworkSorter::sortServiceNodes(*nodes);
    } else {
      // A failed fetch leaves the network's earlier or cached list in place and the loop goes on
      // with the next network.
      log("warning", "tray.menu",
          QStringLiteral("Tray node menu load failed networkId=%1 error=%2")
              .arg(QString::fromStdString(network.id()), error));
    }
  }
  if (loadGeneration_ != g) co_return;
  auto refreshing = refreshMenu();
  co_await refreshing;
}

// The util has to be stored first since rebuilds and icon updates go through it, and the snapshot
// has to precede the load, which copies networks_.
void TrayMenuManager::init(TrayManagerUtil* util) {
  util_ = util;
  syncMenuStateSnapshot();
  // The controller's list belongs to the selected network; later changes arrive
  // through its observer.
  if (deps_.controller->selectedNetwork.value() && !nodes_.empty())
    nodesByNetwork_[deps_.controller->selectedNetwork.value()->id()] = nodes_;
  fire(loadNetworkNodeMenuItems());
  setupListeners();
}

void TrayMenuManager::setupListeners() {
  auto& c = *deps_.controller;
  // Takes and ignores any arguments, so the same lambda can listen to observables of different
  // value types.
  auto refresh = [this](auto&&...) { refreshMenu(); };
  if (deps_.tray != nullptr) {
    subscriptions_.push_back(deps_.tray->status.listen([this](UserStatus) {
      // A change of sign-in status affects both the menu's existence and the icon; the icon is
      // worked out from the controller's current state.
      refreshMenu();
      fire(updateIcon());
    }));
  }
  if (deps_.isChinese != nullptr) {
    subscriptions_.push_back(deps_.isChinese->listen([this](bool) {
      // The rebuild waits for kLanguageDelay after a language change. The timer is kept in a
      // member, so a further change replaces the one before it.
      languageTimer_ = kit::processClock().after(kLanguageDelay, [this] { refreshMenu(); });
    }));
  }
  subscriptions_.push_back(connectedFlag.listen(refresh));
  if (deps_.virtualNetwork != nullptr) {
    subscriptions_.push_back(deps_.virtualNetwork->networkList.listen([this](const std::vector<NetworkInfo>& list) {
      networks_ = connection::VirtualNetworkSorter::sortNetworks(list);
      refreshMenu();
      // The load has to follow the assignment to networks_, which it copies. It also supersedes a
      // load begun for the previous list.
      fire(loadNetworkNodeMenuItems());
    }));
  }
  subscriptions_.push_back(c.serviceNodeList.listen([this](const std::vector<ServiceNodeInfo>& list) {
    nodes_ = connection::VirtualNetworkSorter::sortServiceNodes(list);
    // The controller's list has no network id of its own, so it is filed under the network
    // selected at this moment.
    if (deps_.controller->selectedNetwork.value())
      nodesByNetwork_[deps_.controller->selectedNetwork.value()->id()] = nodes_;
    refreshMenu();
  }));
  subscriptions_.push_back(c.selectedNetwork.listen(refresh));
  subscriptions_.push_back(c.selectedServer.listen(refresh));
  subscriptions_.push_back(c.connectedServer.listen(refresh));
  subscriptions_.push_back(c.connectedAutoSelect.listen(refresh));
  subscriptions_.push_back(c.isConnectCooldownActive.listen(refresh));
  subscriptions_.push_back(c.isConnectionActionInProgress.listen(refresh));
  subscriptions_.push_back(c.udpProbeLatencyMs.listen(refresh));
  if (deps_.latency != nullptr) subscriptions_.push_back(deps_.latency->samples().listen(refresh));
  if (deps_.traffic != nullptr) subscriptions_.push_back(deps_.traffic->downloadTotal.listen(refresh));
  // Forced, so that the start and end of a transaction reach an open menu even while the util is
  // switching.
  subscriptions_.push_back(c.isConnectionTransactionInProgress.listen([this](bool) { refreshMenu(false, true); }));
  subscriptions_.push_back(c.vpnDisplayState.listen([this](VpnDisplayState state) {
    refreshMenu();
    // Only these four states change the icon here. Connecting, disconnecting and idle leave the
    // present one in place, which avoids a change for each passing step.
    if (state == VpnDisplayState::connected || state == VpnDisplayState::disconnected ||
        state == VpnDisplayState::reconnecting || state == VpnDisplayState::unhealthy)
      fire(updateIcon(state));
    if (state == VpnDisplayState::connected) connectedFlag.set(true);
    // The flag keeps its value in the states not named here, so a connection that goes from
    // connected to reconnecting and back stays flagged throughout.
    if (state == VpnDisplayState::disconnected || state == VpnDisplayState::idle) connectedFlag.set(false);
  }));
}

QString TrayMenuManager::iconPathForState(VpnDisplayState state) const {
  const QString base = QStringLiteral("packages/shared/assets/images/");
  // Retrying matters only for the two disconnect states, where it selects the error icon; the
  // other states ignore it. A missing hook counts as not retrying.
  const bool retrying = deps_.vpnRetrying && deps_.vpnRetrying();
  switch (state) {
    case VpnDisplayState::connected:
      return base + "yarv_logo_connected.png";
    case VpnDisplayState::reconnecting:
    case VpnDisplayState::unhealthy:
      return base + "yarv_logo_error.png";
    case VpnDisplayState::disconnecting:
    case VpnDisplayState::disconnected:
      return base + (retrying ? "yarv_logo_error.png" : "yarv_logo_disconnected.png");
    case VpnDisplayState::idle:
    case VpnDisplayState::connecting:
      return base + "yarv_logo_disconnected.png";
  }
  return base + "yarv_logo_disconnected.png";
}

QString TrayMenuManager::resolveTrayIconPathForTheme(const QString& path) const {
  if (!deps_.isDark || !deps_.isDark()) return path;
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  // The dot must belong to the file name: in "a.b/logo" it is part of the folder, so the path is
  // returned unchanged.
  if (dot < 0 || dot < path.lastIndexOf(QLatin1Char('/'))) return path;
  // The suffix goes before the extension, so "yarv_logo_error.png" becomes
  // "yarv_logo_error_dark.png". It is used only if the asset hook confirms it exists, otherwise
  // the normal icon stays.
  const QString candidate = path.left(dot) + QStringLiteral("_dark") + path.mid(dot);
  return deps_.assetExists && deps_.assetExists(candidate) ? candidate : path;
}

QString TrayMenuManager::getCurrentTrayIconPath(VpnDisplayState state) const {
  // The tray keeps PNG artwork: the ".ico" step of the native tray keeps ".png" here.
  const bool signedIn = deps_.tray != nullptr && deps_.tray->isLoggedIn();
  // Signed out, the connection state has no influence and the fixed icon is used.
  const QString path = signedIn ? iconPathForState(state) : QString::fromLatin1(kNoLoginIcon);
  return resolveTrayIconPathForTheme(path);
}

kit::Task<void> TrayMenuManager::updateIcon(std::optional<VpnDisplayState> state) {
  const VpnDisplayState s = state.value_or(deps_.controller->vpnDisplayState.value());
  const QString path = getCurrentTrayIconPath(s);
  // Only the log line depends on a changed path, which keeps repeated states from filling the log.
  // The util receives the path on each call.
  if (path != lastLoggedIconPath_) {
    const bool retrying = deps_.vpnRetrying && deps_.vpnRetrying();
    log("info", "tray.icon",
        QStringLiteral("update icon state=%1 iconPath=%2 isWindows=true isRetrying=%3")
            .arg(QString::fromStdString(connection::vpnDisplayStateText(s)), path,
                 retrying ? QStringLiteral("true") : QStringLiteral("false")));
    lastLoggedIconPath_ = path;
  }
  if (util_ != nullptr) util_->updateIcon(path);
  co_return;
}

// Tries an orderly disconnect and stops the tunnel directly only if that throws. The failure is
// carried in a flag because C++ forbids co_await inside a catch handler. Errors from either step
// are logged and not passed on, so they cannot keep the process from ending.
kit::Task<void> TrayMenuManager::handleExitApp() {
  bool failed = false;
  QString error;
  try {
    auto disconnecting = deps_.exit.disconnect();
    co_await disconnecting;
  } catch (const std::exception& e) {
    failed = true;
    error = QString::fromUtf8(e.what());
  } catch (...) {
    failed = true;
    error = QStringLiteral("unknown");
  }
  if (failed) {
    log("warning", "tray.menu", QStringLiteral("Tray exit disconnect failed error=") + error);
    try {
      auto stopping = deps_.exit.stopVpn();
      co_await stopping;
    } catch (const std::exception& e) {
      log("warning", "tray.menu", QStringLiteral("Tray exit stop vpn failed error=") + QString::fromUtf8(e.what()));
    } catch (...) {
      log("warning", "tray.menu", QStringLiteral("Tray exit stop vpn failed error=unknown"));
    }
  }
  // Comes after the awaited steps, since ending the process earlier would cut them off. The exit
  // code is 0 even when a step failed.
  deps_.exit.endProcess(0);
}

}  // namespace yarv
