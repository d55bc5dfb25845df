/*
 * Runs the connect and disconnect a user asks for, with the cooldown, locks and watchdog around
 * them. A connect goes from userConnect to runConnect, which has canConnect check network,
 * selection, nodes and account while latency and ports are measured, and then hands over to the
 * VPN service. The connect coroutines hold the alive_ flag and test it after their waits, before
 * using members again. From onInit on, a change of either in-progress flag reaches syncWatchdog,
 * which sees to it that a lock left behind is released.
 */
#include "app/shared/modules/connection/control/vpn_connection_controller.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

#include "app/kit/locator.h"
#include "app/kit/timeout.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/modules/connection/control/vpn_service.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/latency/port_sweep.h"
#include "app/shared/modules/connection/network_list/registered_network_list_service.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/net/errors/error_toasts.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/user_service/user_service.h"

namespace connection {

namespace {

const char* yesNo(bool v) { return v ? "true" : "false"; }

const QString kErrorToast = QStringLiteral("connection.error.toast");
const QString kNoticeToast = QStringLiteral("connection.notice.toast");

void toast(const QString& message, const QString& id) { appui::showFeedbackNormalToast(message, id); }

std::string networkIdOf(const std::optional<NetworkInfo>& network) { return network ? network->id() : std::string(); }

}  // namespace

// The selection starts as the auto entry, so selectedServer has an id from the beginning and needs
// no empty case.
VpnConnectionController::VpnConnectionController(VpnConnectionControllerDeps deps)
    : selectedServer(autoSelectPlaceholder()), deps_(std::move(deps)) {}

VpnConnectionController::~VpnConnectionController() {
  *alive_ = false;
  // Cancelled after the flag is cleared, so a cooldown wait woken by this token already reads
  // *alive as false and returns.
  lifetime_.cancel();
  // Whoever still waits for the first restore hears that it never comes.
  if (initialRestoreCompleter_) {
    initialRestoreCompleter_->fail(std::make_exception_ptr(std::runtime_error("connection controller gone")));
  }
}

ServiceNodeInfo VpnConnectionController::autoSelectPlaceholder() {
  ServiceNodeInfo placeholder;
  placeholder.set_id(kAutoNodeId);
  placeholder.set_name(i18n::tr(QStringLiteral("autoSelect")).toStdString());
  return placeholder;
}

// Writes only when the content differs. Two empty values or two equal messages leave the
// observable alone, so callers can set it freely without causing needless updates.
void VpnConnectionController::setNetwork(kit::Observable<std::optional<NetworkInfo>>& target,
                                         std::optional<NetworkInfo> value) {
  const auto& held = target.value();
  if (held.has_value() == value.has_value() && (!value || sameMessage(*held, *value))) return;
  target.update([&](std::optional<NetworkInfo>& slot) { slot = std::move(value); });
}

void VpnConnectionController::setNode(kit::Observable<std::optional<ServiceNodeInfo>>& target,
                                      std::optional<ServiceNodeInfo> value) {
  const auto& held = target.value();
  if (held.has_value() == value.has_value() && (!value || sameMessage(*held, *value))) return;
  target.update([&](std::optional<ServiceNodeInfo>& slot) { slot = std::move(value); });
}

void VpnConnectionController::setNode(kit::Observable<ServiceNodeInfo>& target, ServiceNodeInfo value) {
  if (sameMessage(target.value(), value)) return;
  target.update([&](ServiceNodeInfo& slot) { slot = std::move(value); });
}

// Returns the clock's raw tick count. The cooldown adds kit::Duration counts to it, so both must
// be in the same unit.
int64_t VpnConnectionController::monotonicMs() const {
  return kit::processClock().now().time_since_epoch().count();
}

NodeLatencyManager& VpnConnectionController::latency() const {
  return deps_.latency ? *deps_.latency : NodeLatencyManager::instance();
}
PortSweep& VpnConnectionController::sweep() const { return deps_.sweep ? *deps_.sweep : PortSweep::instance(); }
NetworkStatus& VpnConnectionController::networkStatus() const {
  return deps_.networkStatus ? *deps_.networkStatus : connection::networkStatus();
}

std::shared_ptr<VpnService> VpnConnectionController::vpnService() const {
  return kit::Locator::instance().find<VpnService>();
}

// An injected fetch function takes precedence over the registered service. A missing service comes
// back as an outcome with an error, not as an exception.
kit::Task<NodeListOutcome> VpnConnectionController::fetchNodes(std::string networkId,
                                                               neterrors::CallContext context) {
  if (deps_.fetchNodes) {
    auto fetching = deps_.fetchNodes(std::move(networkId), 0, kNodeFetchTimeout, std::move(context));
    NodeListOutcome outcome = co_await fetching;
    co_return outcome;
  }
  // Looked up once and then kept. While nothing is registered the member stays empty, so the next
  // call tries again.
  if (!registeredLists_) registeredLists_ = RegisteredNetworkListService::fromLocator(deps_.log);
  if (!registeredLists_) co_return NodeListOutcome{{}, std::string("network list service not registered")};
  // A copy in the coroutine frame, so the fetch doesn't depend on the member while it is awaited.
  auto keep = registeredLists_;
  auto fetching = keep->service().getServiceNodeList(std::move(networkId), 0, kNodeFetchTimeout, std::move(context));
  NodeListOutcome outcome = co_await fetching;
  co_return outcome;
}

std::optional<std::vector<ServiceNodeInfo>> VpnConnectionController::cachedNodes(const std::string& networkId) {
  auto cache = deps_.nodeCache ? deps_.nodeCache : kit::Locator::instance().find<NetworkNodeMemoryCache>();
  if (!cache) return std::nullopt;
  return cache->getNetworkNodes(networkId);
}

// Without defaults the call gets no retries and the node fetch timeout, which keeps it short
// enough for the connect checks. With no user service registered it ends quietly.
kit::Task<void> VpnConnectionController::refreshUserInfo(neterrors::CallContext context, bool defaults) {
  if (deps_.refreshUserInfo) {
    auto refreshing = deps_.refreshUserInfo();
    co_await refreshing;
    co_return;
  }
  auto users = app::UserService::fromLocator();
  if (!users) co_return;
  app::UserInfoOptions options;
  if (!defaults) {
    options.maxRetries = 0;
    options.timeout = kNodeFetchTimeout;
  }
  options.context = std::move(context);
  auto refreshing = users->getUserInfo(options);
  co_await refreshing;
}

// ---- connect ----

kit::Task<bool> VpnConnectionController::userConnect() { return runConnect(this, alive_); }

// Takes the object and its flag as parameters, so the flag is held in the coroutine frame and
// outlives the controller. Cooldown and display state are checked before a lock is taken, so those
// two refusals have nothing to undo.
kit::Task<bool> VpnConnectionController::runConnect(VpnConnectionController* self, std::shared_ptr<bool> alive) {
  const ConnectionLog& log = self->deps_.log;
  const VpnDisplayState shown = self->vpnDisplayState.value();
  log.info("userConnect() invoked displayState=" + vpnDisplayStateText(shown), "vpn.action");
  if (self->isConnectCooldownActive.value()) {
    log.info("Connect request ignored, cooldown active", "vpn.action");
    co_return false;
  }
  if (VpnDisplayStateX::isConnectedLike(shown) || VpnDisplayStateX::isBusy(shown)) {
    log.info("Connect request ignored, already connected or busy", "vpn.action");
    co_return false;
  }
  self->cancelNetworkAvailabilityRecheck();
  self->isConnectionActionInProgress.set(true);
  self->startConnectCooldown();

  bool handedOver = false;
  // Used by the refusal, the normal end and the exception path. The sweep results are cleared only
  // if the service never took over; after the handover they are left in place.
  auto cleanUp = [&] {
    if (!*alive) return;
    self->isConnectionActionInProgress.set(false);
    if (!handedOver) self->sweep().clear();
  };
  try {
    const std::string networkId = networkIdOf(self->selectedNetwork.value());
    std::vector<ServiceNodeInfo> sweepNodes;
    for (const auto& node : self->serviceNodeList.value()) {
      // Auto-select sweeps the whole list, a fixed choice just its own node. A chosen id that
      // isn't listed gives an empty sweep.
      if (self->isAutoSelect() || node.id() == self->selectedServer.value().id()) sweepNodes.push_back(node);
    }
    // The latency round and the sweep are requested before the checks and awaited after them, so
    // that the waits can overlap.
    auto round = self->latency().ensureRoundForCurrentTargets();
    auto sweeping = self->sweep().sweep(PortSweepEntry::connect, networkId, std::move(sweepNodes));

    auto checks = self->canConnect();
    const bool allowed = co_await checks;
    if (!*alive) co_return false;
    if (!allowed) {
      cleanUp();
      co_return false;
    }
    co_await round;
    if (!*alive) co_return false;
    // The checks may have replaced the node list, so the latency targets are set again and a
    // second round covers nodes the first one didn't know.
    self->latency().updateNodes(self->serviceNodeList.value(), networkIdOf(self->selectedNetwork.value()));
    auto again = self->latency().ensureRoundForCurrentTargets();
    co_await again;
    if (!*alive) co_return false;
    co_await sweeping;
    if (!*alive) co_return false;
    // The sweep was given the list from before the checks. If it covered a and b and the fresh
    // list holds b and c, only the result for b is kept.
    std::set<std::string> offered;
    for (const auto& node : self->serviceNodeList.value()) offered.insert(node.id());
    self->sweep().retainNodes(offered);

    auto service = self->vpnService();
    if (!service) throw std::logic_error("no VPN service registered");
    // Set before start is called, so that even a start that throws leaves the sweep results alone.
    handedOver = true;
    auto starting = service->start({.isReconnect = false, .userIntent = true});
    const bool started = co_await starting;
    cleanUp();
    co_return started;
  } catch (...) {
    cleanUp();
    throw;
  }
}

// Puts one time limit on all the checks together. An empty answer means the limit ran out, and
// only that case needs a toast here, because a refusal has already shown its own.
kit::Task<bool> VpnConnectionController::canConnect() {
  auto bounded = kit::withTimeout(doCanConnect(this, alive_), kPrecheckLimit);
  std::optional<bool> answer = co_await bounded;
  if (answer) co_return *answer;
  deps_.log.warning("_canConnect timeout after 30s", "vpn.action");
  toast(QStringLiteral("deadlineExceeded"), kErrorToast);
  co_return false;
}

// Clears the connected network, node and auto flag, so that nothing is shown as connected for an
// attempt that can't start. The false it returns is the caller's own answer.
bool VpnConnectionController::refuseNoNode() {
  deps_.log.warning("Connect refused: no available node network=" + networkIdOf(selectedNetwork.value()) +
                        " node=" + selectedServer.value().id(),
                    "vpn.action");
  setNetwork(connectedNetwork, std::nullopt);
  setNode(connectedServer, std::nullopt);
  connectedAutoSelect.set(false);
  toast(QStringLiteral("noAvailNode"), kNoticeToast);
  return false;
}

// Goes from the local checks to the slower ones and stops at the first refusal. On the way it
// replaces the node list and sets the connected network and node to what is about to be used.
kit::Task<bool> VpnConnectionController::doCanConnect(VpnConnectionController* self, std::shared_ptr<bool> alive) {
  // Every refusal is shown as a toast only; the log keeps why.
  const auto refused = [&log = self->deps_.log](const std::string& why) {
    log.warning("Connect refused: " + why, "vpn.action");
  };
  auto firstCheck = self->networkStatus().hasRealNetwork();
  const bool online = co_await firstCheck;
  if (!*alive) co_return false;
  if (!online) {
    refused("no usable physical network");
    toast(QStringLiteral("networkConnectionErrorCheck"), kErrorToast);
    co_return false;
  }
  if (!self->selectedNetwork.value()) {
    refused("no network selected");
    toast(QStringLiteral("selectNetworkFirst"), kNoticeToast);
    co_return false;
  }
  const std::string networkId = self->selectedNetwork.value()->id();

  std::optional<std::vector<ServiceNodeInfo>> nodes;
  std::string fetchError;
  try {
    // Fetched silently, since a failure may still be covered by the cache. The error text is kept
    // for the log in case it isn't.
    auto fetching = neterrors::runSilently(neterrors::CallContext{}, [&](neterrors::CallContext silent) {
      return self->fetchNodes(networkId, std::move(silent));
    });
    NodeListOutcome outcome = co_await fetching;
    if (outcome.ok()) {
      nodes = std::move(outcome.nodes);
    } else {
      fetchError = *outcome.error;
    }
  } catch (const std::exception& e) {
    fetchError = e.what();  // falls back to the cache below
  } catch (...) {
    fetchError = "unknown failure";
  }
  if (!*alive) co_return false;
  // The cache stands in only for a failed fetch. A fetch that succeeds with an empty list is taken
  // at its word and ends in refuseNoNode.
  if (!nodes) nodes = self->cachedNodes(networkId);
  if (!nodes) {
    refused("node list unavailable network=" + networkId + " error=" + fetchError);
    const auto& selected = self->selectedNetwork.value();
    // Nodes already held for this network point to a connection problem; with none held, the
    // message is that the list couldn't be fetched.
    if (selected && selected->id() == networkId && !self->serviceNodeList.empty()) {
      toast(QStringLiteral("checkNetwork"), kErrorToast);
    } else {
      toast(QStringLiteral("nodeListFetchFailed"), kErrorToast);
    }
    co_return false;
  }
  // The user can pick another network during the fetch. The list belongs to networkId, so storing
  // it then would put the wrong nodes under the new selection.
  if (!self->selectedNetwork.value() || self->selectedNetwork.value()->id() != networkId) {
    refused("network changed during the checks network=" + networkId);
    toast(QStringLiteral("selectNetworkFirst"), kNoticeToast);
    co_return false;
  }
  self->serviceNodeList.assign(*nodes);
  self->serviceNodeListLoaded.set(true);
  self->syncSelectedNodeWithSnapshot(*nodes);
  if (nodes->empty()) co_return self->refuseNoNode();

  setNetwork(self->connectedNetwork, self->selectedNetwork.value());
  self->connectedAutoSelect.set(self->isAutoSelect());
  // With auto-select no node is settled yet, so the connected node is left empty.
  if (self->isAutoSelect()) {
    setNode(self->connectedServer, std::nullopt);
  } else {
    const std::string chosen = self->selectedServer.value().id();
    const ServiceNodeInfo* match = nullptr;
    for (const auto& node : *nodes) {
      if (node.id() == chosen) {
        match = &node;
        break;
      }
    }
    // The chosen node is gone from the current list, so there is nothing to connect to even though
    // other nodes exist.
    if (match == nullptr) co_return self->refuseNoNode();
    // The list's entry replaces the selected one too, so both observables hold the same up-to-date
    // node.
    ServiceNodeInfo fresh = *match;
    setNode(self->selectedServer, fresh);
    setNode(self->connectedServer, fresh);
  }

  // The account data isn't read here; what matters afterwards is whether a network is still
  // selected. An exception passes up to runConnect, which frees its lock.
  auto account = self->refreshUserInfo();
  co_await account;
  if (!*alive) co_return false;
  if (!self->selectedNetwork.value()) {
    refused("network gone after the account refresh network=" + networkId);
    toast(QStringLiteral("reselectNetwork"), kNoticeToast);
    co_return false;
  }
  // Asked a second time because the fetch and the account refresh may have taken long enough for
  // the network to drop.
  auto lastCheck = self->networkStatus().hasRealNetwork();
  const bool stillOnline = co_await lastCheck;
  if (!*alive) co_return false;
  if (!stillOnline) {
    refused("no usable physical network");
    toast(QStringLiteral("networkConnectionErrorCheck"), kErrorToast);
    co_return false;
  }
  co_return true;
}

// ---- disconnect ----

kit::Task<bool> VpnConnectionController::userDisconnect(bool preserveSession) {
  deps_.log.info("userDisconnect() invoked displayState=" + vpnDisplayStateText(vpnDisplayState.value()) +
                     " preserveSession=" + yesNo(preserveSession),
                 "vpn.action");
  auto service = vpnService();
  // Set before stop is called, so the service already knows during the stop whether to keep the
  // session.
  if (service) service->setPreserveSession(preserveSession);
  isConnectionActionInProgress.set(true);
  // A disconnect starts the cooldown too, so a connect pressed right after it is ignored.
  startConnectCooldown();
  auto alive = alive_;
  try {
    // The manager's reconnect is cancelled before the tunnel is stopped, so that it doesn't start
    // up again in the middle of the disconnect.
    if (deps_.cancelManagerReconnect) {
      deps_.cancelManagerReconnect("userDisconnect");
    } else if (auto client = kit::Locator::instance().find<orbelan::net::GrpcClient>()) {
      client->cancelReconnect("userDisconnect");
    }
    // Thrown inside the try block so that the catch below releases the action flag. By now the
    // reconnect has been cancelled even without a service.
    if (!service) throw std::logic_error("no VPN service registered");
    auto stopping = service->stop({.isReconnect = false, .userIntent = true});
    co_await stopping;
  } catch (...) {
    if (*alive) isConnectionActionInProgress.set(false);
    throw;
  }
  if (*alive) isConnectionActionInProgress.set(false);
  // What stop returned isn't looked at: true means that it ended without throwing.
  co_return true;
}

// ---- cooldown ----

void VpnConnectionController::startConnectCooldown(kit::Duration duration) {
  const int64_t now = monotonicMs();
  // A later, shorter cooldown can't cut a running one short. With an end at 5000, now 3000 and a
  // duration of 1000, the end stays 5000 and the new timer runs for 2000.
  cooldownUntilMs_ = std::max(cooldownUntilMs_, now + duration.count());
  isConnectCooldownActive.set(true);
  // The old timer has to go first, or it would clear the flag before an extended cooldown is over.
  cooldownTimer_.cancel();
  cooldownTimer_ = kit::processClock().after(kit::Duration(cooldownUntilMs_ - now), [this] {
    cooldownUntilMs_ = 0;
    isConnectCooldownActive.set(false);
  });
}

kit::Task<void> VpnConnectionController::waitForConnectCooldown() {
  auto alive = alive_;
  const int64_t start = monotonicMs();
  // Ends when the flag drops or the wait limit is reached. Both return normally, so the caller
  // carries on after a timeout as well.
  while (isConnectCooldownActive.value() && monotonicMs() - start < kCooldownWaitLimit.count()) {
    auto pause = kit::processClock().delay(kCooldownPoll, lifetime_.token());
    co_await pause;
    if (!*alive) co_return;
  }
  if (isConnectCooldownActive.value()) {
    deps_.log.warning("Connect cooldown wait timed out after 8s, continue anyway", "vpn.action");
  }
}

// ---- action lock watchdog ----

void VpnConnectionController::syncWatchdog() {
  // With both flags down the start time is forgotten, so the next lock is timed from its own
  // beginning.
  if (!isConnectionActionInProgress.value() && !isConnectionTransactionInProgress.value()) {
    actionLockWatchdog_.cancel();
    actionLockSince_.reset();
    return;
  }
  // A second flag raised while the timer runs doesn't restart it.
  if (actionLockWatchdog_.isActive()) return;
  // Kept when the timer is armed again, so the held time counts from the first lock and can reach
  // the hard cap.
  if (!actionLockSince_) actionLockSince_ = kit::processClock().now();
  actionLockWatchdog_ = kit::processClock().after(kWatchdog, [this] { releaseStuckLocks(); });
}

void VpnConnectionController::releaseStuckLocks() {
  // Cancelled first because syncWatchdog does nothing while the timer is active, and the last
  // branch relies on it to arm a new one.
  actionLockWatchdog_.cancel();
  if (!isConnectionActionInProgress.value() && !isConnectionTransactionInProgress.value()) return;
  const kit::Duration held =
      actionLockSince_ ? kit::processClock().now() - *actionLockSince_ : kit::Duration(0);
  const bool busy = VpnDisplayStateX::isBusy(vpnDisplayState.value());
  if (shouldForceReleaseActionLocks(busy, held)) {
    releaseConnectionActionLocks(
        busy ? fmt::format("watchdog_hard_cap_{}s", std::chrono::duration_cast<std::chrono::seconds>(held).count())
             : std::string("watchdog"));
  } else {
    syncWatchdog();
  }
}

// Says no only for a busy display held for less than the cap. A display that isn't busy is
// released whatever the time, and a busy one as soon as the held time equals the cap.
bool VpnConnectionController::shouldForceReleaseActionLocks(bool busy, kit::Duration held) {
  return !(busy && held < kBusyHardCap);
}

void VpnConnectionController::releaseConnectionActionLocks(const std::string& reason) {
  // Both values are read before they are cleared, so the log shows which lock was stuck.
  const bool action = isConnectionActionInProgress.value();
  const bool transaction = isConnectionTransactionInProgress.value();
  if (!action && !transaction) return;
  deps_.log.warning("release connection action locks reason=" + reason +
                        " display=" + vpnDisplayStateText(vpnDisplayState.value()) + " action=" + yesNo(action) +
                        " transaction=" + yesNo(transaction),
                    "vpn.action");
  // Each change reaches syncWatchdog. It may arm the timer again while the second flag is still
  // up; clearing that one cancels it.
  isConnectionActionInProgress.set(false);
  isConnectionTransactionInProgress.set(false);
}

// ---- tunnel latency ----

void VpnConnectionController::updateUdpProbeLatency(int ms) {
  // Negative values are dropped, and so is every value while the hold is on.
  if (ms >= 0 && !udpProbeLatencyHeld_) udpProbeLatencyMs.set(ms);
}

void VpnConnectionController::holdUdpProbeLatency() {
  // Raised before the value is cleared, so an update that arrives from then on can't bring the old
  // latency back.
  udpProbeLatencyHeld_ = true;
  clearUdpProbeLatency();
}

void VpnConnectionController::clearUdpProbeLatency() {
  if (udpProbeLatencyMs.value() != 0) udpProbeLatencyMs.set(0);
}

// Codes without a case of their own, such as 5 and 6, get the general VPN error text.
QString VpnConnectionController::getMessage(int code) {
  const char* key = "connectionVpnError";
  switch (code) {
    case 1: key = "nodeOffline"; break;
    case 2: key = "noInternetAccess"; break;
    case 3: key = "noAccessTime"; break;
    case 4: key = "insufficientData"; break;
    case 7: key = "noAvailableNetwork"; break;
    case 8: key = "noAvailNode"; break;
    case 9: key = "connectingDeviceExceeded"; break;
    case 10: key = "connectionUnhealthyDisconnect"; break;
    case 11: key = "networkConfigChangedDisconnect"; break;
    default: break;
  }
  return i18n::tr(QString::fromLatin1(key));
}

// Ends the traffic session and resets the connection time that a node switch had kept. Without a
// registered service there is nothing to end.
void VpnConnectionController::endPreservedNodeSwitchSession() {
  auto service = vpnService();
  if (!service) return;
  service->endTrafficSession();
  if (service->connectedAtMs().value() != 0) service->connectedAtMs().set(0);
}

// ---- lifecycle ----

void VpnConnectionController::onInit() {
  // The handles are stored in watchers_, and clearing that list in onClose is what ends the
  // listening.
  watchers_.push_back(isConnectionActionInProgress.listen([this](const bool&) { syncWatchdog(); }));
  watchers_.push_back(isConnectionTransactionInProgress.listen([this](const bool&) { syncWatchdog(); }));
  bindNodeLatency();
  bindConnectivity();
}

void VpnConnectionController::onClose() {
  // Both timers call back into this object, so they are stopped before the rest is taken down.
  cooldownTimer_.cancel();
  actionLockWatchdog_.cancel();
  watchers_.clear();
  stopForegroundAvailabilityPolling();
  probeInfoCheck_.cancel();
  connectivitySubscription_ = {};
  connectivityRefreshGeneration_.advance();
  recheckGeneration_.advance();
  neterrors::ErrorToasts::clearCheckNetworkSuppression();
}

}  // namespace connection
