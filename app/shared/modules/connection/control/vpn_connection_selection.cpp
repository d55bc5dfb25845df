// The selection side of the connection controller: which network and node are
// chosen, how the choice is stored and restored, and how the lists stay fresh
// without ever changing the choice under a running connection.
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "app/kit/locator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/control/vpn_service.h"
#include "app/shared/modules/connection/display/display_names.h"
#include "app/shared/modules/connection/display/virtual_network_sorter.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/network_list/registered_network_list_service.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/shared/net/grpc_client/grpc_client.h"

namespace connection {

using app::UserLoginStorage;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }
const char* yesNo(bool v) { return v ? "true" : "false"; }

// "connected" of "VpnDisplayState.connected".
std::string stateName(VpnDisplayState state) {
  // A text without a dot is returned whole, so the result is not empty unless the text itself is,
  // or ends in a dot.
  const std::string text = vpnDisplayStateText(state);
  const auto dot = text.rfind('.');
  return dot == std::string::npos ? text : text.substr(dot + 1);
}

std::string errorText(std::exception_ptr error) {
  // Rethrowing is the way to reach what() behind an exception_ptr. The pointer must not be null,
  // so call this with std::current_exception() from inside a catch block.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Waits that come before attempts 1, 2 and 3 of the availability recheck, so the third attempt
// starts 19 s after scheduling plus the time the first two refreshes took. The loop there indexes
// with attempt - 1 and must not run past this array.
constexpr kit::Duration kRecheckWaits[] = {kit::Duration(3'000), kit::Duration(6'000), kit::Duration(10'000)};
// Four pauses serve five attempts: they lie between attempts, with none before the first or after
// the fifth. Together they add up to 20 s.
constexpr kit::Duration kConnectivityWaits[] = {kit::Duration(1'000), kit::Duration(3'000), kit::Duration(6'000),
                                                kit::Duration(10'000)};
// Minimum gap between node refreshes, picked by the number of failures in a row: none or one gives
// 5 s, two give 10 s, five or more stay at 60 s.
constexpr int64_t kNodeBackoffMs[] = {5'000, 10'000, 15'000, 30'000, 60'000};

// Compares position by position and looks at two keys, so a reordered payload counts as changed
// while a difference in some other field does not.
bool sameProbeInfo(const uiengine::ValueList& a, const uiengine::ValueList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto* left = a[i].map();
    const auto* right = b[i].map();
    if ((left == nullptr) != (right == nullptr)) return false;
    // Neither entry is a map here, as the line above has settled; such a pair counts as equal
    // whatever it holds.
    if (left == nullptr) continue;
    for (const char* key : {"serviceNodeId", "latency"}) {
      const auto* x = left->find(key);
      const auto* y = right->find(key);
      // A key present on one side alone is a difference; a key absent on both sides is not.
      if ((x == nullptr) != (y == nullptr) || (x != nullptr && !(*x == *y))) return false;
    }
  }
  return true;
}

}  // namespace

// ---- collaborators ----

NetworkListService* VpnConnectionController::listService() {
  if (deps_.lists != nullptr) return deps_.lists;
  // The lookup result is kept for later calls. A null result is looked up again next time, so a
  // service registered after this controller was built is still found.
  if (!registeredLists_) registeredLists_ = RegisteredNetworkListService::fromLocator(deps_.log);
  return registeredLists_ ? &registeredLists_->service() : nullptr;
}

VirtualNetwork* VpnConnectionController::virtualNetworkModel() const {
  if (deps_.virtualNetwork != nullptr) return deps_.virtualNetwork;
  // The raw pointer carries no ownership; use it at once and do not keep it across a co_await.
  return kit::Locator::instance().find<VirtualNetwork>().get();
}

std::vector<NetworkInfo> VpnConnectionController::networks() const {
  auto* model = virtualNetworkModel();
  // Returns a copy, so a caller can go on using its list after a suspension even if the model's
  // list has been replaced. Without a model the list is empty.
  return model ? model->networkList.value() : std::vector<NetworkInfo>{};
}

bool VpnConnectionController::hasAccessToken() const {
  if (deps_.hasAccessToken) return deps_.hasAccessToken();
  return !UserLoginStorage::getAccessToken().isEmpty();
}

int64_t VpnConnectionController::apiGeneration() const {
  if (deps_.apiGeneration) return deps_.apiGeneration();
  auto client = kit::Locator::instance().find<orbelan::net::GrpcClient>();
  // Without a client the generation is 0, which still makes a usable part of a NodeRefreshKey.
  return client ? static_cast<int64_t>(client->apiGeneration()) : 0;
}

int64_t VpnConnectionController::wallNowMs() const { return kit::processClock().wallNowMs(); }

bool VpnConnectionController::isDisplayConnectedLikeOrBusy() const {
  // A running connection counts here, unlike in isNodeRefreshBlocked: the network choice is left
  // alone while connected, but the node list may still be refreshed.
  const auto state = vpnDisplayState.value();
  return VpnDisplayStateX::isConnectedLike(state) || VpnDisplayStateX::isBusy(state);
}

bool VpnConnectionController::isNodeRefreshBlocked() const {
  return VpnDisplayStateX::isBusy(vpnDisplayState.value()) || isConnectionActionInProgress.value() ||
         isConnectionTransactionInProgress.value();
}

// ---- rules ----

bool VpnConnectionController::hasAvailableNetworkNode() const {
  const auto list = networks();
  return std::any_of(list.begin(), list.end(), [](const NetworkInfo& n) { return n.availablenodecount() > 0; });
}

bool VpnConnectionController::isAutoSelectAllowed(const std::optional<NetworkInfo>& network) {
  return !network || network->enableautoselect();
}

std::optional<ServiceNodeInfo> VpnConnectionController::firstNodeIfAutoDisabled(
    bool autoAllowed, const std::vector<ServiceNodeInfo>& nodes) {
  // No value means "keep what is selected". With automatic choice forbidden and no nodes yet, the
  // automatic entry therefore stays until a list with nodes arrives.
  if (autoAllowed || nodes.empty()) return std::nullopt;
  return VirtualNetworkSorter::sortServiceNodes(nodes).front();
}

bool VpnConnectionController::isSameServiceNodeList(const kit::ObservableList<ServiceNodeInfo>& shown,
                                                    const std::vector<ServiceNodeInfo>& nodes) {
  const auto& held = shown.value();
  // Order matters: the same nodes in another order count as a different list and are assigned
  // anew.
  if (held.size() != nodes.size()) return false;
  for (size_t i = 0; i < held.size(); ++i)
    if (!sameMessage(held[i], nodes[i])) return false;
  return true;
}

bool VpnConnectionController::isNetworkListStale(int64_t nowMs, int64_t refreshedAtMs) {
  // A list loaded at 1'000 is fresh at 10'999 and stale at 11'000. If the wall clock is set back
  // the age turns negative, which counts as fresh.
  return !(refreshedAtMs > 0 && nowMs - refreshedAtMs < kStaleAfterMs);
}

// ---- choosing ----

void VpnConnectionController::resetSelectedNodeToAuto(bool persist) {
  // A new placeholder every time, so listeners hear of the reset.
  selectedServer.update([](ServiceNodeInfo& slot) { slot = autoSelectPlaceholder(); });
  // Without persist the stored node survives, so a later restore can still bring it back once its
  // network offers it again.
  if (!persist) return;
  UserLoginStorage::setServerId(q(kAutoNodeId));
  UserLoginStorage::setServerName(i18n::tr(QStringLiteral("autoSelect")));
  UserLoginStorage::setServerAutoSelect(true);
}

void VpnConnectionController::setSelectedNetworkNodesToPlaceholder() {
  // An empty list with the flag false stands for "not loaded"; applySelectedNetworkNodeSnapshot
  // sets the flag to true even when the answer held no nodes.
  serviceNodeList.assign({});
  serviceNodeListLoaded.set(false);
}

void VpnConnectionController::changeNode(const ServiceNodeInfo& node) {
  setNode(selectedServer, node);
  // Id, name and automatic flag are written together because the restore reads the flag first and
  // uses the id when the flag is false; a stale flag would hide the stored node.
  UserLoginStorage::setServerId(q(node.id()));
  UserLoginStorage::setServerName(localizedName(node));
  UserLoginStorage::setServerAutoSelect(node.id() == kAutoNodeId);
}

kit::Task<void> VpnConnectionController::changeNetwork(NetworkInfo network, bool awaitNodeList) {
  // The selection must be set before the nodes are requested: getServiceNodeList drops an answer
  // whose network is not the selected one.
  setNetwork(selectedNetwork, network);
  UserLoginStorage::setNetwork(q(network.id()));
  UserLoginStorage::setNetworkUserGroup(q(network.usergroup()));
  UserLoginStorage::setNetworkName(localizedName(network));
  // Persisted, because the stored node belongs to the previous network and must not be restored
  // under this one.
  resetSelectedNodeToAuto(true);
  setSelectedNetworkNodesToPlaceholder();
  auto loading = getServiceNodeList(network.id());
  // Without awaitNodeList this returns before the answer is in. That loses nothing, as
  // getServiceNodeList applies the nodes and logs a failure by itself.
  if (awaitNodeList) co_await loading;
}

void VpnConnectionController::applySelectedNetworkNodeSnapshot(const std::vector<ServiceNodeInfo>& nodes,
                                                               std::optional<std::string> preferredServerId,
                                                               bool resetToAutoIfMissing) {
  // Assigning the list notifies listeners, which may change what the argument refers to; the copy
  // keeps the later steps on the same nodes.
  std::vector<ServiceNodeInfo> copy = nodes;
  // An unchanged list is not assigned again, which spares its listeners, among them the one
  // feeding the latency manager, a needless update.
  if (!isSameServiceNodeList(serviceNodeList, copy)) serviceNodeList.assign(copy);
  serviceNodeListLoaded.set(true);
  const auto& selected = selectedNetwork.value();
  refreshConnectedNodeReference(selected ? selected->id() : std::string(), copy);
  syncSelectedNodeWithSnapshot(copy, std::move(preferredServerId), resetToAutoIfMissing);
}

void VpnConnectionController::syncSelectedNodeWithSnapshot(const std::vector<ServiceNodeInfo>& nodes,
                                                           std::optional<std::string> preferredServerId,
                                                           bool resetToAutoIfMissing) {
  // A preferred id wins over the current selection. That is how the restore names the stored node
  // while the automatic entry is still the one selected.
  const std::string id = preferredServerId.value_or(selectedServer.value().id());
  if (id.empty()) return;
  if (id == kAutoNodeId) {
    // The network forbids automatic choice, so the first node in sorted order takes its place.
    // This goes through changeNode and is therefore stored as well.
    if (auto first = firstNodeIfAutoDisabled(isAutoSelectAllowed(selectedNetwork.value()), nodes)) changeNode(*first);
    return;
  }
  for (const auto& node : nodes) {
    if (node.id() == id) {
      // Same node, newer message: the observable gets the fresh data, and storage is left as it
      // is.
      setNode(selectedServer, node);
      return;
    }
  }
  // Without the flag a missing node stays selected. With it the reset is not persisted, so the
  // stored id remains for a later restore.
  if (resetToAutoIfMissing) resetSelectedNodeToAuto();
}

kit::Task<void> VpnConnectionController::getServiceNodeList(std::string networkId,
                                                            std::optional<std::string> preferredServerId,
                                                            bool resetToAutoIfLatestMissing,
                                                            neterrors::CallContext context) {
  // The coroutine holds its own reference to the flag, so it can be read after a suspension even
  // if the controller is gone by then.
  auto alive = alive_;
  // Numbers the requests so that the newest wins: if requests 7 and 8 run for the same network,
  // the answer to 7 is dropped even when it arrives last.
  const int serial = ++nodeListRequestSerial_;
  auto stillWanted = [&] {
    const auto& selected = selectedNetwork.value();
    return selected && selected->id() == networkId && serial == nodeListRequestSerial_;
  };
  // Set when this network's nodes are already on show. Its presence alone matters: it keeps the
  // placeholder from replacing a loaded list during a reload or after a failed one.
  std::optional<std::vector<ServiceNodeInfo>> previous;
  if (selectedNetwork.value() && selectedNetwork.value()->id() == networkId && serviceNodeListLoaded.value())
    previous = serviceNodeList.value();
  const auto cached = cachedNodes(networkId);
  if (stillWanted()) {
    if (cached) {
      // Cached nodes are shown while the request runs. The reset flag is left out because an old
      // list is no proof that the preferred node is gone; the fresh answer decides that.
      applySelectedNetworkNodeSnapshot(*cached, preferredServerId);
    } else if (!previous) {
      setSelectedNetworkNodesToPlaceholder();
    }
  }
  NodeListOutcome outcome;
  auto* lists = listService();
  if (lists == nullptr) {
    outcome.error = "network list service not registered";
  } else {
    try {
      auto fetching = lists->getServiceNodeList(networkId, 2, std::nullopt, std::move(context));
      outcome = co_await fetching;
    } catch (...) {
      outcome.error = errorText(std::current_exception());
    }
  }
  // Must come before stillWanted, which reads members of the controller.
  if (!*alive) co_return;
  if (outcome.ok()) {
    if (stillWanted()) applySelectedNetworkNodeSnapshot(outcome.nodes, preferredServerId, resetToAutoIfLatestMissing);
    co_return;
  }
  // With a cached or previously shown list the failure changes nothing on screen.
  if (stillWanted() && !cached && !previous) setSelectedNetworkNodesToPlaceholder();
  deps_.log.warning("Service node list fetch failed networkId=" + networkId + " error=" + *outcome.error);
}

// ---- restoring ----

std::optional<NetworkInfo> VpnConnectionController::firstAvailableNetwork() const {
  // Takes the first network in sorted order that has a node; networks with a count of zero are
  // passed over.
  for (const auto& network : VirtualNetworkSorter::sortNetworks(networks()))
    if (network.availablenodecount() > 0) return network;
  return std::nullopt;
}

kit::Task<void> VpnConnectionController::restoreNetNodeSelectedFromCurrentList() {
  const QString savedId = UserLoginStorage::getNetworkID().trimmed();
  if (auto model = kit::Locator::instance().find<app::UserModel>()) model->currentNetworkId = savedId;
  const auto savedGroup = UserLoginStorage::getNetworkUserGroup();
  std::optional<NetworkInfo> stored;
  if (!savedId.isEmpty()) {
    stored = findLogicalNetwork(networks(), s(savedId),
                                savedGroup ? std::optional<std::string>(s(*savedGroup)) : std::nullopt);
    // A stored network without nodes is treated like one that was not found, so the fallback below
    // picks another. This has to happen before takesStored is computed.
    if (stored && stored->availablenodecount() <= 0) stored.reset();
  }
  const bool takesStored = stored.has_value();
  std::optional<NetworkInfo> network = takesStored ? stored : firstAvailableNetwork();
  if (!network) {
    // Nothing usable: the selection is cleared in memory while the stored network and node stay,
    // ready for the next restore.
    setNetwork(selectedNetwork, std::nullopt);
    setSelectedNetworkNodesToPlaceholder();
    resetSelectedNodeToAuto();
    co_return;
  }
  setNetwork(selectedNetwork, *network);
  // Written for a stored match too, since the saved group may be unset or differ from the one the
  // list now gives.
  UserLoginStorage::setNetworkUserGroup(q(network->usergroup()));
  if (!takesStored) {
    UserLoginStorage::setNetwork(q(network->id()));
    UserLoginStorage::setNetworkName(localizedName(*network));
  }
  // The stored node is meaningful under the stored network alone; after a fallback to another
  // network the choice starts out as automatic.
  const std::string storedServer = takesStored ? s(UserLoginStorage::getServerID()) : std::string();
  const bool storedAuto = takesStored ? UserLoginStorage::getServerAutoSelect() : true;
  // The automatic entry is shown until nodes arrive. For a stored network this is not persisted,
  // or a failed load would cost the user the saved node.
  resetSelectedNodeToAuto(!takesStored);
  // True for a concrete stored node: if the fresh list lacks it, the selection goes back to
  // automatic instead of naming a node that is gone.
  const bool resetIfMissing = !storedAuto && !storedServer.empty() && storedServer != kAutoNodeId;
  auto loading = getServiceNodeList(network->id(), storedAuto ? std::nullopt : std::optional(storedServer),
                                    resetIfMissing);
  co_await loading;
}

kit::Task<void> VpnConnectionController::restoreNetNodeSelected() {
  auto alive = alive_;
  auto* lists = listService();
  if (lists == nullptr) co_return;
  auto loading = lists->getNetworkList();
  const NetworkListLoadResult result = co_await loading;
  // A failed or aborted load leaves the current selection untouched.
  if (!*alive || result != NetworkListLoadResult::success) co_return;
  auto restoring = restoreNetNodeSelectedFromCurrentList();
  co_await restoring;
}

kit::Task<void> VpnConnectionController::startInitialRestore() {
  // The restore is started once per controller. Later callers share its future and so also its
  // exception; a failed restore is not run again from here.
  if (!initialRestoreFuture_) {
    if (!initialRestoreCompleter_) initialRestoreCompleter_.emplace();
    kit::Completer<void> started;
    // Stored before restoreNetNodeSelected is called below, so a call that comes in while it runs
    // joins it rather than starting a second restore.
    initialRestoreFuture_ = started.future();
    auto completer = *initialRestoreCompleter_;
    // The lambda captures nothing on purpose: parameters are copied into the coroutine frame,
    // whereas captures would sit in a temporary lambda object that is gone after this statement.
    [](kit::Task<void> restore, kit::Completer<void> mine, kit::Completer<void> waiting) -> kit::Task<void> {
      try {
        co_await restore;
        mine.complete();
      } catch (...) {
        mine.fail(std::current_exception());
      }
      // Those who waited before the start are released after a failure too, and without the
      // exception. They learn that the restore is over, not that it worked.
      if (!waiting.isCompleted()) waiting.complete();
    }(restoreNetNodeSelected(), started, completer);
  }
  auto future = *initialRestoreFuture_;
  co_await future;
}

kit::Task<void> VpnConnectionController::waitForInitialRestore() {
  // Waiting does not trigger the restore: the caller stays suspended until startInitialRestore has
  // been called and has finished. The completer is created here if the waiter comes first.
  if (!initialRestoreFuture_) {
    if (!initialRestoreCompleter_) initialRestoreCompleter_.emplace();
    auto future = initialRestoreCompleter_->future();
    co_await future;
    co_return;
  }
  auto restore = startInitialRestore();
  co_await restore;
}

// ---- refreshing ----

kit::Task<void> VpnConnectionController::refreshNetworkAndNode(neterrors::CallContext context) {
  // Overlapping callers share one run of the body, which works with the context of the caller that
  // started it.
  return networkRefresh_.run([this, context] { return refreshNetworkAndNodeBody(context); });
}

kit::Task<void> VpnConnectionController::refreshNetworkAndNodeBody(neterrors::CallContext context) {
  auto alive = alive_;
  // Read before the load, so a refresh begun while connected or busy keeps the selection even if
  // the connection ends in the meantime.
  const bool mayReselect = !isDisplayConnectedLikeOrBusy();
  // A copy, to be compared after the load: if the user picked another network while it ran, this
  // refresh must not overwrite that choice.
  const std::optional<NetworkInfo> before = selectedNetwork.value();
  auto* lists = listService();
  if (lists == nullptr) co_return;
  auto loading = lists->getNetworkList(context);
  const NetworkListLoadResult result = co_await loading;
  if (!*alive) co_return;
  if (result != NetworkListLoadResult::success) {
    deps_.log.info(std::string("Network refresh stopped result=") +
                   (result == NetworkListLoadResult::failure ? "failure" : "aborted"));
    co_return;
  }
  const auto& now = selectedNetwork.value();
  if (before.has_value() != now.has_value() ||
      (before && (before->id() != now->id() || before->usergroup() != now->usergroup()))) {
    deps_.log.info("Network refresh discarded after selection changed");
    co_return;
  }
  // Done ahead of the branches below, so the data shown for a running connection is renewed even
  // when the selection may not change.
  refreshConnectedNetworkReference();
  refreshConnectedNodeReferenceFromCache();
  if (auto model = kit::Locator::instance().find<app::UserModel>())
    model->currentNetworkId = UserLoginStorage::getNetworkID();
  const auto list = networks();
  std::optional<NetworkInfo> match;
  if (before) match = findLogicalNetwork(list, before->id(), before->usergroup());

  // While connected or busy, the selected network gets newer data if it is still listed and stays
  // selected if it is not. No nodes are fetched.
  if (!mayReselect) {
    if (match) setNetwork(selectedNetwork, *match);
    deps_.log.info("Network refresh kept selection while busy display=" + vpnDisplayStateText(vpnDisplayState.value()) +
                   " hasAvailableNetworkNode=" + yesNo(hasAvailableNetworkNode()));
    co_return;
  }
  if (match && match->availablenodecount() > 0) {
    setNetwork(selectedNetwork, *match);
  } else if (before) {
    // A network that left the list and one without nodes end the same way; just the log line
    // differs.
    if (!match) {
      deps_.log.info("选中的网络 " + before->id() + " 不在当前网络列表中");
    } else {
      deps_.log.info("selectedNetwork availableNodeCount 为 " + std::to_string(match->availablenodecount()));
    }
    setNetwork(selectedNetwork, std::nullopt);
    setSelectedNetworkNodesToPlaceholder();
    resetSelectedNodeToAuto();
  }
  // The reset above left storage alone, so the restore can still find the stored choice or else
  // fall back to the first network with nodes. It loads the nodes too, hence the return.
  if (!selectedNetwork.value() && !list.empty()) {
    auto restoring = restoreNetNodeSelectedFromCurrentList();
    co_await restoring;
    co_return;
  }
  if (!selectedNetwork.value()) co_return;
  const std::string networkId = selectedNetwork.value()->id();
  auto fetching = lists->getServiceNodeList(networkId, 2, std::nullopt, context);
  NodeListOutcome outcome = co_await fetching;
  if (!*alive) co_return;
  // Thrown here, unlike in getServiceNodeList. refreshNetworkAndNodeSilently and
  // refreshNetUserData catch it and log it.
  if (!outcome.ok()) throw std::runtime_error(*outcome.error);
  applySelectedNetworkNodeSnapshot(outcome.nodes,
                                   isAutoSelect() ? std::nullopt : std::optional(selectedServer.value().id()));
  if (!isAutoSelect()) {
    const std::string id = selectedServer.value().id();
    const auto& shown = serviceNodeList.value();
    auto it = std::find_if(shown.begin(), shown.end(), [&](const ServiceNodeInfo& n) { return n.id() == id; });
    if (it != shown.end()) {
      setNode(selectedServer, *it);
    } else {
      // The fresh list no longer has the chosen node. This reset is persisted, so the next restore
      // does not ask for it again.
      resetSelectedNodeToAuto(true);
    }
  }
}

kit::Task<void> VpnConnectionController::refreshNetworkAndNodeSilently(std::string reason) {
  auto alive = alive_;
  // Failures end in the log, which lets timers and listeners start this without awaiting it.
  try {
    auto refreshing = neterrors::runSilently(neterrors::CallContext{}, [this](neterrors::CallContext silent) {
      return refreshNetworkAndNode(std::move(silent));
    });
    co_await refreshing;
  } catch (...) {
    if (*alive)
      deps_.log.warning("Silent network refresh failed reason=" + reason +
                        " error=" + errorText(std::current_exception()));
  }
}

kit::Task<void> VpnConnectionController::refreshNetworkAndNodeIfStale(std::string reason) {
  if (!hasAccessToken()) co_return;
  auto* lists = listService();
  if (lists == nullptr) co_return;
  const int64_t loadedAt = lists->networkListRefreshedAtMs();
  const int64_t now = wallNowMs();
  if (!isNetworkListStale(now, loadedAt)) co_return;
  // An age of -1 in the log means that the list was not loaded before.
  deps_.log.info("Network list stale refresh reason=" + reason +
                 " ageMs=" + std::to_string(loadedAt > 0 ? now - loadedAt : -1));
  auto refreshing = refreshNetworkAndNodeSilently(std::move(reason));
  co_await refreshing;
}

void VpnConnectionController::startForegroundAvailabilityPolling() {
  // Calling this again keeps the running timer and its rhythm.
  if (foregroundTimer_.isActive()) return;
  foregroundTimer_ = kit::processClock().every(kForegroundPoll, [this] {
    if (!hasAccessToken() || isDisplayConnectedLikeOrBusy()) return;
    // The timer fires at 30 s intervals but the refresh is skipped for a list younger than 10 s. A
    // list loaded 8 s before a tick is thus left until the next tick, when it is 38 s old.
    refreshNetworkAndNodeIfStale("foreground_poll");
  });
}

void VpnConnectionController::stopForegroundAvailabilityPolling() { foregroundTimer_.cancel(); }

kit::Task<void> VpnConnectionController::scheduleNetworkAvailabilityRecheck(std::string reason) {
  auto alive = alive_;
  // Makes the tickets of earlier rechecks stale, so they stop at their next check and the newest
  // one carries on alone. cancelNetworkAvailabilityRecheck uses the same step without starting a
  // new one.
  recheckGeneration_.advance();
  const auto ticket = recheckGeneration_.capture();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // The lifetime token ends the pause early when the controller goes, which is why the alive
    // check comes first after it.
    auto pause = kit::processClock().delay(kRecheckWaits[attempt - 1], lifetime_.token());
    co_await pause;
    if (!*alive) co_return;
    const std::string n = std::to_string(attempt);
    if (ticket.isStale()) {
      deps_.log.info("Network availability recheck superseded reason=" + reason + " attempt=" + n);
      co_return;
    }
    if (!hasAccessToken()) co_return;
    if (hasAvailableNetworkNode()) {
      deps_.log.info("Network availability recheck stopped, nodes available reason=" + reason + " attempt=" + n);
      co_return;
    }
    if (isDisplayConnectedLikeOrBusy()) {
      deps_.log.info("Network availability recheck stopped, connection resumed reason=" + reason + " attempt=" + n);
      co_return;
    }
    deps_.log.info("Network availability recheck reason=" + reason + " attempt=" + n + "/3");
    auto refreshing = refreshNetworkAndNodeSilently(reason + "#" + n);
    co_await refreshing;
    if (!*alive || ticket.isStale()) co_return;
    // Success is judged by nodes being available, not by the refresh having gone through: a list
    // that loaded without nodes leads to the next attempt.
    if (hasAvailableNetworkNode()) {
      deps_.log.info("Network availability recovered reason=" + reason + " attempt=" + n);
      co_return;
    }
  }
  deps_.log.warning("Network availability recheck exhausted reason=" + reason + " attempts=3");
}

kit::Task<void> VpnConnectionController::refreshAfterConnectivityChange() {
  auto alive = alive_;
  // A further network change supersedes the attempts still running for the one before.
  connectivityRefreshGeneration_.advance();
  const auto ticket = connectivityRefreshGeneration_.capture();
  for (int attempt = 1; attempt <= 5; ++attempt) {
    auto* lists = listService();
    // Checked anew for each attempt, since the user may have signed out or connected during the
    // pause.
    if (ticket.isStale() || !hasAccessToken() || isDisplayConnectedLikeOrBusy() || lists == nullptr) co_return;
    const int64_t loadedAt = lists->networkListRefreshedAtMs();
    if (loadedAt > 0 && wallNowMs() - loadedAt < kStaleAfterMs) co_return;
    auto refreshing = refreshNetworkAndNodeSilently("connectivity_changed#" + std::to_string(attempt));
    co_await refreshing;
    if (!*alive || ticket.isStale()) co_return;
    // The silent refresh reports no result, so a changed load time is the sign that it worked.
    if (lists->networkListRefreshedAtMs() != loadedAt) {
      deps_.log.info("Network list refreshed after connectivity change attempt=" + std::to_string(attempt) + "/5");
      co_return;
    }
    if (attempt < 5) {
      auto pause = kit::processClock().delay(kConnectivityWaits[attempt - 1], lifetime_.token());
      co_await pause;
      if (!*alive) co_return;
    }
  }
  deps_.log.warning("Network list refresh after connectivity change exhausted attempts=5");
}

kit::Task<void> VpnConnectionController::refreshSelectedNetworkNodesIfStale() {
  auto* lists = listService();
  if (!hasAccessToken() || !selectedNetwork.value() || lists == nullptr) co_return;
  const std::string networkId = selectedNetwork.value()->id();
  const int64_t loadedAt = lists->serviceNodeListRefreshedAtMs(networkId);
  const int64_t now = wallNowMs();
  // Opening the menu on a list younger than 10 s sends no request. A running connection is no
  // obstacle here, though a busy one is refused in gatedNodeRefresh.
  if (!isNetworkListStale(now, loadedAt)) co_return;
  deps_.log.info("Service node list stale refresh reason=node_menu_opened ageMs=" +
                 std::to_string(loadedAt > 0 ? now - loadedAt : -1));
  auto fetching = fetchSelectedNetworkNodesSilently(networkId, "node_menu_opened");
  co_await fetching;
}

kit::Task<bool> VpnConnectionController::refreshNodesAfterLatencyMiss() {
  if (isNodeRefreshBlocked() || !hasAccessToken() || !selectedNetwork.value()) co_return false;
  deps_.log.info("Service node list refresh reason=latency_miss");
  auto fetching = fetchSelectedNetworkNodesSilently(selectedNetwork.value()->id(), "latency_miss");
  // True says that a load was run or joined, not that it brought new nodes; false means that it
  // was refused.
  const bool fetched = co_await fetching;
  co_return fetched;
}

kit::Task<bool> VpnConnectionController::fetchSelectedNetworkNodesSilently(std::string networkId,
                                                                           std::string reason) {
  // The API generation is part of the key, so a call made after it changed does not join a request
  // from the generation before.
  const NodeRefreshKey key{apiGeneration(), networkId};
  if (auto running = nodeRefreshInFlight_.find(key); running != nodeRefreshInFlight_.end()) {
    // A copy of the future, because the map entry is erased when the refresh ends while this
    // caller may still be waiting.
    auto joined = running->second;
    const bool fetched = co_await joined;
    co_return fetched;
  }
  kit::Completer<bool> completer;
  // Registered before the refresh starts, so that calls arriving meanwhile find it.
  nodeRefreshInFlight_.emplace(key, completer.future());
  auto alive = alive_;
  bool fetched = false;
  std::exception_ptr failure;
  try {
    auto refreshing = gatedNodeRefresh(networkId, reason);
    fetched = co_await refreshing;
  } catch (...) {
    failure = std::current_exception();
  }
  // Erased before the completer is resolved: a waiter that resumes and asks again then starts a
  // new refresh instead of joining the finished one.
  if (*alive) nodeRefreshInFlight_.erase(key);
  if (failure) {
    // The joined callers and the one that started the refresh both receive the failure.
    completer.fail(failure);
    std::rethrow_exception(failure);
  }
  completer.complete(fetched);
  co_return fetched;
}

kit::Task<bool> VpnConnectionController::gatedNodeRefresh(std::string networkId, std::string reason) {
  auto alive = alive_;
  auto* lists = listService();
  if (isNodeRefreshBlocked() || lists == nullptr || !latency().canRefreshNodesFor(networkId)) co_return false;
  const int64_t gen = apiGeneration();
  // Entries of other API generations go, which keeps the maps small and lets a new generation
  // start without the old backoff.
  std::erase_if(nodeRefreshAttemptAtMs_, [&](const auto& e) { return e.first.first != gen; });
  std::erase_if(nodeRefreshFailureCount_, [&](const auto& e) { return e.first.first != gen; });
  const NodeRefreshKey key{gen, networkId};
  const int64_t lastAttempt = nodeRefreshAttemptAtMs_.count(key) ? nodeRefreshAttemptAtMs_[key] : 0;
  const int64_t loadedAt = lists->serviceNodeListRefreshedAtMs(networkId);
  const int64_t last = std::max(lastAttempt, loadedAt);
  // The list was loaded after the last attempt recorded here, for instance by a network refresh,
  // so the earlier failures no longer count.
  if (lastAttempt < loadedAt) nodeRefreshFailureCount_.erase(key);
  const int failures = nodeRefreshFailureCount_.count(key) ? nodeRefreshFailureCount_[key] : 0;
  const int64_t backoff = kNodeBackoffMs[std::clamp(failures - 1, 0, 4)];
  const int64_t now = wallNowMs();
  // With three failures the backoff is 15'000: last 100'000 and now 112'000 is refused, now
  // 115'000 passes. A last of 0 or a clock set back does not hold the refresh up.
  if (last > 0 && now - last >= 0 && now - last < backoff) co_return false;

  const auto preferred = isAutoSelect() ? std::nullopt : std::optional(selectedServer.value().id());
  // getServiceNodeList logs and swallows its own failures.
  auto loading = getServiceNodeList(networkId, preferred, false, neterrors::CallContext{}.silently());
  co_await loading;
  if (!*alive) co_return true;
  // If the API generation changed during the load, the outcome says nothing about the new one and
  // is not recorded.
  if (apiGeneration() == gen) {
    // Taken after the load, so the backoff counts from its end and not from its start.
    nodeRefreshAttemptAtMs_[key] = wallNowMs();
    // A load time later than the one read beforehand marks success, since getServiceNodeList
    // returns nothing. Otherwise the count rises and the next gap grows.
    if (lists->serviceNodeListRefreshedAtMs(networkId) > loadedAt) {
      nodeRefreshFailureCount_.erase(key);
    } else {
      nodeRefreshFailureCount_[key] = failures + 1;
    }
  }
  co_return true;
}

kit::Task<std::optional<std::vector<ServiceNodeInfo>>> VpnConnectionController::loadNodesForNetworkSwitch(
    std::string networkId) {
  auto* lists = listService();
  auto cached = cachedNodes(networkId);
  // A cached list younger than 10 s answers without a request. The selection and the shown list
  // are not touched by this method.
  if (cached && lists != nullptr && !isNetworkListStale(wallNowMs(), lists->serviceNodeListRefreshedAtMs(networkId)))
    co_return cached;
  NodeListOutcome outcome;
  if (lists == nullptr) {
    outcome.error = "network list service not registered";
  } else {
    try {
      // No retries and a 5 s limit, because a switch is waiting for the answer.
      auto fetching = lists->getServiceNodeList(networkId, 0, kSwitchTargetNodesTimeout,
                                                neterrors::CallContext{}.silently());
      outcome = co_await fetching;
    } catch (...) {
      outcome.error = errorText(std::current_exception());
    }
  }
  if (outcome.ok()) co_return std::move(outcome.nodes);
  deps_.log.warning(std::string("Load target network nodes failed hasCache=") + yesNo(cached.has_value()),
                    "vpn.node_switch");
  // An outdated list is still better than none for the switch; no value means that neither the
  // request nor the cache had nodes.
  co_return cached;
}

kit::Task<void> VpnConnectionController::refreshNetUserData() {
  // A second call during a refresh returns at once and does not wait for the first.
  if (!hasAccessToken() || isRefreshingUserData.value()) co_return;
  auto alive = alive_;
  isRefreshingUserData.set(true);
  try {
    const auto silent = neterrors::CallContext{}.silently();
    auto refreshing = refreshNetworkAndNode(silent);
    co_await refreshing;
    // The account is refreshed after the network, and not at all if the network refresh threw.
    if (*alive) {
      auto account = refreshUserInfo(silent, true);
      co_await account;
    }
  } catch (...) {
    if (*alive) deps_.log.error("Error during user data refresh: " + errorText(std::current_exception()));
  }
  // Reached after a failure as well, since the catch above swallows it; otherwise the guard at the
  // top would block later refreshes.
  if (*alive) isRefreshingUserData.set(false);
}

// ---- latency and probe info ----

void VpnConnectionController::setProbeMode(const std::string& reason) {
  const auto state = vpnDisplayState.value();
  // Busy is tested first, so it takes precedence over connected-like and probing stays suspended
  // during a transition.
  const auto mode = VpnDisplayStateX::isBusy(state)            ? NodeLatencyProbeMode::suspended
                    : VpnDisplayStateX::isConnectedLike(state) ? NodeLatencyProbeMode::bypassTunnel
                                                               : NodeLatencyProbeMode::direct;
  auto* model = virtualNetworkModel();
  latency().setProbeMode(mode, reason, model ? q(model->clientVirtualIP.value()) : QString());
}

void VpnConnectionController::bindNodeLatency() {
  auto networkIdNow = [this] { return selectedNetwork.value() ? selectedNetwork.value()->id() : std::string(); };
  // The latency manager is given the current nodes and mode before the listeners are attached, so
  // it does not depend on a later change to get started.
  latencyNetworkId_ = networkIdNow();
  latency().updateNodes(serviceNodeList.value(), latencyNetworkId_);
  setProbeMode("init");
  watchers_.push_back(serviceNodeList.listen([this, networkIdNow](const std::vector<ServiceNodeInfo>& nodes) {
    latency().updateNodes(nodes, networkIdNow());
  }));
  watchers_.push_back(selectedNetwork.listen([this](const std::optional<NetworkInfo>& network) {
    const std::string id = network ? network->id() : std::string();
    // A refresh replaces the network message under the same id; that must not throw away the nodes
    // being measured.
    if (id == latencyNetworkId_) return;
    latencyNetworkId_ = id;
    // The nodes on hand belong to the previous network, so the manager is emptied under the new
    // id. The list listener above passes the new nodes on when they arrive.
    latency().updateNodes({}, id);
  }));
  wasConnectedLike_ = VpnDisplayStateX::isConnectedLike(vpnDisplayState.value());
  watchers_.push_back(vpnDisplayState.listen([this](const VpnDisplayState& state) {
    // The push history is reset before the probe mode changes: the new mode may
    // finish a round, and push, at once.
    const bool connectedLike = VpnDisplayStateX::isConnectedLike(state);
    // Reset on the step into a connected-like state, not on moves between such states, so a new
    // connection can push its first result without the 60 s wait or the comparison with the last
    // one.
    if (connectedLike && !wasConnectedLike_) {
      lastPushedProbeInfo_.clear();
      lastProbeInfoPushAtMs_.reset();
    }
    wasConnectedLike_ = connectedLike;
    setProbeMode(stateName(state));
  }));
  if (auto* model = virtualNetworkModel())
    watchers_.push_back(model->clientVirtualIP.listen([this](const std::string&) { setProbeMode("tunnel_ip"); }));
  // The samples are announced before their round counts as completed: look a
  // loop turn later, once per burst of changes.
  watchers_.push_back(latency().samples().listen([this](const auto&) {
    if (probeInfoCheck_.isActive()) return;
    probeInfoCheck_ = kit::processClock().after(kit::Duration(0), [this] { pushProbeInfoIfChanged(); });
  }));
  latency().setRefreshNodes([this]() { return refreshNodesAfterLatencyMiss(); });
}

void VpnConnectionController::bindConnectivity() {
  connectivitySubscription_ = networkStatus().onRealNetworkChanged([this](const std::vector<LinkKind>&) {
    // Samples taken over the old link do not describe the new one, so they are dropped before the
    // refresh starts.
    latency().invalidateSamples();
    refreshAfterConnectivityChange();
  });
}

void VpnConnectionController::pushProbeInfoIfChanged() {
  if (!VpnDisplayStateX::isConnectedLike(vpnDisplayState.value())) return;
  // The connected network comes first, as the selection may differ from it; the selected one is
  // used while no connected network is known.
  std::string networkId = connectedNetwork.value() ? connectedNetwork.value()->id() : std::string();
  if (networkId.empty() && selectedNetwork.value()) networkId = selectedNetwork.value()->id();
  if (!latency().hasCompletedRoundFor(networkId)) return;
  const int64_t now = wallNowMs();
  // At most one push in 60 s: after one at 100'000, a call at 159'999 returns and one at 160'000
  // goes on. A skipped push is not queued; a later sample change brings it up again.
  if (lastProbeInfoPushAtMs_ && now - *lastProbeInfoPushAtMs_ < kProbeInfoPushInterval.count()) return;
  uiengine::ValueList payload = latency().probeInfoChannelPayloadFor(networkId);
  if (payload.empty() || sameProbeInfo(payload, lastPushedProbeInfo_)) return;
  // Noted before sending, so that sample changes arriving while the push runs do not send it a
  // second time.
  lastPushedProbeInfo_ = payload;
  lastProbeInfoPushAtMs_ = now;
  auto service = vpnService();
  if (!service) return;
  // Everything needed is passed as a parameter and this is not used, so the push can finish after
  // the controller is gone; the shared pointer keeps the service alive until then.
  [](std::shared_ptr<VpnService> service, uiengine::ValueList payload, std::string networkId,
     ConnectionLog log) -> kit::Task<void> {
    try {
      auto pushing = service->pushProbeInfo(std::move(payload), std::move(networkId));
      co_await pushing;
    } catch (...) {
      log.warning("push probe info failed error=" + errorText(std::current_exception()), "nodeLatency");
    }
  }(service, std::move(payload), networkId, deps_.log);
}

}  // namespace connection
