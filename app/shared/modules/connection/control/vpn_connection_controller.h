// The one object through which the application asks for a connect or a
// disconnect: it keeps the chosen network and node and the ones shown for the
// running connection, refuses connects during its 3 s cooldown and while a
// connection is up or busy, runs bounded pre-checks beside a latency round and a
// port sweep, and hands an accepted request to the registered VpnService. It also
// owns the action lock with its watchdog and the tunnel latency figure.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/cancel.h"
#include "app/kit/clock.h"
#include "app/kit/controller.h"
#include "app/kit/future.h"
#include "app/kit/generation.h"
#include "app/kit/observable.h"
#include "app/kit/single_flight.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/control/vpn_states.h"
#include "app/shared/modules/connection/network_list/network_list_service.h"
#include "app/shared/net/errors/call_context.h"
#include "ui_engine/codec/value.h"

namespace connection {

class NodeLatencyManager;
class PortSweep;
enum class PortSweepEntry;
class NetworkStatus;
class RegisteredNetworkListService;
class VirtualNetwork;
class VpnService;

using NodeListFetch = std::function<kit::Task<NodeListOutcome>(std::string networkId, int maxRetries,
                                                               std::optional<kit::Duration> timeout,
                                                               neterrors::CallContext context)>;

// Collaborators; unset ones are the process instances or the registered services.
struct VpnConnectionControllerDeps {
  NodeLatencyManager* latency = nullptr;   // NodeLatencyManager::instance()
  PortSweep* sweep = nullptr;              // PortSweep::instance()
  NetworkStatus* networkStatus = nullptr;  // connection::networkStatus()
  NodeListFetch fetchNodes;                // the registered network-list service
  std::shared_ptr<NetworkNodeMemoryCache> nodeCache;  // the registered node cache
  std::function<kit::Task<void>()> refreshUserInfo;    // UserService::getUserInfo(0 retries, 5 s)
  std::function<void(const std::string& reason)> cancelManagerReconnect;  // GrpcClient::cancelReconnect
  NetworkListService* lists = nullptr;       // the registered network-list service
  VirtualNetwork* virtualNetwork = nullptr;  // the registered VirtualNetwork
  std::function<bool()> hasAccessToken;      // an access token is stored
  std::function<int64_t()> apiGeneration;    // GrpcClient::apiGeneration
  ConnectionLog log;
};

class VpnConnectionController final : public kit::Controller {
 public:
  static constexpr kit::Duration kCooldown{3'000};
  static constexpr kit::Duration kCooldownWaitLimit{8'000};
  static constexpr kit::Duration kCooldownPoll{100};
  static constexpr kit::Duration kPrecheckLimit{30'000};
  static constexpr kit::Duration kWatchdog{60'000};
  static constexpr kit::Duration kBusyHardCap{180'000};
  static constexpr kit::Duration kNodeFetchTimeout{5'000};
  static constexpr char kAutoNodeId[] = "Auto";

  explicit VpnConnectionController(VpnConnectionControllerDeps deps = {});
  ~VpnConnectionController() override;

  kit::Observable<std::optional<NetworkInfo>> selectedNetwork;
  kit::ObservableList<ServiceNodeInfo> serviceNodeList;
  kit::Observable<bool> serviceNodeListLoaded{false};
  kit::Observable<ServiceNodeInfo> selectedServer;
  kit::Observable<std::optional<ServiceNodeInfo>> connectedServer;
  kit::Observable<std::optional<NetworkInfo>> connectedNetwork;
  kit::Observable<bool> connectedAutoSelect{false};
  kit::Observable<VpnDisplayState> vpnDisplayState{VpnDisplayState::idle};
  kit::Observable<int> udpProbeLatencyMs{0};
  kit::Observable<bool> isRefreshingUserData{false};
  kit::Observable<bool> isConnectCooldownActive{false};
  kit::Observable<bool> isConnectionActionInProgress{false};
  kit::Observable<bool> isConnectionTransactionInProgress{false};

  kit::Task<bool> userConnect();
  kit::Task<bool> userDisconnect(bool preserveSession = false);
  void startConnectCooldown(kit::Duration duration = kCooldown);
  kit::Task<void> waitForConnectCooldown();
    // The registered VPN service, looked up at each use; null when none is.
  std::shared_ptr<VpnService> vpnService() const;
  void releaseConnectionActionLocks(const std::string& reason);
  static bool shouldForceReleaseActionLocks(bool busy, kit::Duration held);
  void updateUdpProbeLatency(int ms);
  void holdUdpProbeLatency();
  void releaseUdpProbeLatency() { udpProbeLatencyHeld_ = false; }
  void clearUdpProbeLatency();
  static QString getMessage(int code);
  void endPreservedNodeSwitchSession();

  // ---- selection of network and node ----
  static constexpr int64_t kStaleAfterMs = 10'000;
  static constexpr kit::Duration kForegroundPoll{30'000};
  static constexpr kit::Duration kProbeInfoPushInterval{60'000};
  static constexpr kit::Duration kSwitchTargetNodesTimeout{5'000};
  static constexpr kit::Duration kDisplayNodeFetchTimeout{8'000};

  static ServiceNodeInfo autoSelectPlaceholder();
  bool isAutoSelect() const { return selectedServer.value().id() == kAutoNodeId; }
  bool hasConnectableNode() const { return !serviceNodeList.empty(); }
  bool hasAvailableNetworkNode() const;
  bool hasNetworkList() const { return !networks().empty(); }
  // Automatic choice needs the network's consent; no network counts as allowed.
  static bool isAutoSelectAllowed(const std::optional<NetworkInfo>& network);
  // When automatic choice is forbidden: the first node in display order.
  static std::optional<ServiceNodeInfo> firstNodeIfAutoDisabled(bool autoAllowed,
                                                                const std::vector<ServiceNodeInfo>& nodes);
  static bool isSameServiceNodeList(const kit::ObservableList<ServiceNodeInfo>& shown,
                                    const std::vector<ServiceNodeInfo>& nodes);
  // Never loaded (0) is stale; otherwise stale from 10 s on.
  static bool isNetworkListStale(int64_t nowMs, int64_t refreshedAtMs);

  void changeNode(const ServiceNodeInfo& node);
  kit::Task<void> changeNetwork(NetworkInfo network, bool awaitNodeList = true);
  // Loads the selected network's nodes; answers from other requests or for a
  // network no longer selected are dropped, and failures are logged, not thrown.
  kit::Task<void> getServiceNodeList(std::string networkId, std::optional<std::string> preferredServerId = std::nullopt,
                                     bool resetToAutoIfLatestMissing = false, neterrors::CallContext context = {});
  void syncSelectedNodeWithSnapshot(const std::vector<ServiceNodeInfo>& nodes,
                                    std::optional<std::string> preferredServerId = std::nullopt,
                                    bool resetToAutoIfMissing = false);
  void resetSelectedNodeToAuto(bool persist = false);
  void setSelectedNetworkNodesToPlaceholder();

  kit::Task<void> restoreNetNodeSelected();
  kit::Task<void> restoreNetNodeSelectedFromCurrentList();
  kit::Task<void> startInitialRestore();
  kit::Task<void> waitForInitialRestore();

  kit::Task<void> refreshNetworkAndNode(neterrors::CallContext context = {});
  kit::Task<void> refreshNetworkAndNodeSilently(std::string reason);
  kit::Task<void> refreshNetworkAndNodeIfStale(std::string reason);
  kit::Task<void> refreshSelectedNetworkNodesIfStale();
  kit::Task<std::optional<std::vector<ServiceNodeInfo>>> loadNodesForNetworkSwitch(std::string networkId);
  kit::Task<void> refreshNetUserData();
  void startForegroundAvailabilityPolling();
  void stopForegroundAvailabilityPolling();
  bool isForegroundPolling() const { return foregroundTimer_.isActive(); }
  kit::Task<void> scheduleNetworkAvailabilityRecheck(std::string reason);
  // A recheck of the network's availability stops at its next step.
  void cancelNetworkAvailabilityRecheck() { recheckGeneration_.advance(); }
  uint64_t recheckGeneration() const { return recheckGeneration_.current(); }
  // The latency manager's node refresh after misses.
  kit::Task<bool> refreshNodesAfterLatencyMiss();
  void pushProbeInfoIfChanged();

  // ---- switching a running connection ----
  // true: switched; false: failed, the error shown; none: declined, the caller
  // restarts the connection instead.
  kit::Task<std::optional<bool>> switchConnectedNodeInPlace(bool autoSelect, std::string networkId, std::string nodeId,
                                                            std::optional<std::string> userGroup,
                                                            bool isNetworkSwitch = false);

  // ---- the network and node shown for the running connection ----
  void refreshConnectedNetworkReference();
  void refreshConnectedNodeReference(const std::string& networkId, const std::vector<ServiceNodeInfo>& nodes);
  void refreshConnectedNodeReferenceFromCache();
  void restoreConnectedDisplayFromLocalStorage();
  using IsCurrent = std::function<std::optional<bool>()>;
  kit::Task<void> syncConnectedDisplaySelection(std::optional<bool> autoSelect, std::string networkId,
                                                std::string nodeId, std::optional<std::string> userGroup,
                                                IsCurrent isCurrent = {}, bool preserveExistingDisplayOnMiss = false);
  void cacheConnectedNodeName(const QString& networkId, const QString& nodeId, const QString& name);
  std::optional<QString> resolveNetworkDisplayNameFallback(const std::string& networkId,
                                                           const std::optional<std::string>& userGroup) const;
  std::optional<QString> resolveNodeDisplayNameFallback(const std::string& networkId, const std::string& nodeId) const;

  // Helpers for message-valued observables (protobuf messages have no ==).
  static void setNetwork(kit::Observable<std::optional<NetworkInfo>>& target, std::optional<NetworkInfo> value);
  static void setNode(kit::Observable<std::optional<ServiceNodeInfo>>& target, std::optional<ServiceNodeInfo> value);
  static void setNode(kit::Observable<ServiceNodeInfo>& target, ServiceNodeInfo value);

  // Watchdog state, for tests.
  bool watchdogArmed() const { return actionLockWatchdog_.isActive(); }

 protected:
  void onInit() override;
  void onClose() override;

 private:
  kit::Task<bool> canConnect();
  static kit::Task<bool> doCanConnect(VpnConnectionController* self, std::shared_ptr<bool> alive);
  static kit::Task<bool> runConnect(VpnConnectionController* self, std::shared_ptr<bool> alive);
  bool refuseNoNode();
  void syncWatchdog();
  void releaseStuckLocks();
  int64_t monotonicMs() const;

  NodeLatencyManager& latency() const;
  PortSweep& sweep() const;
  NetworkStatus& networkStatus() const;
  kit::Task<NodeListOutcome> fetchNodes(std::string networkId, neterrors::CallContext context);
  std::optional<std::vector<ServiceNodeInfo>> cachedNodes(const std::string& networkId);
  kit::Task<void> refreshUserInfo(neterrors::CallContext context = {}, bool defaults = false);

  NetworkListService* listService();
  VirtualNetwork* virtualNetworkModel() const;
  std::vector<NetworkInfo> networks() const;
  bool hasAccessToken() const;
  int64_t apiGeneration() const;
  int64_t wallNowMs() const;
  bool isDisplayConnectedLikeOrBusy() const;
  bool isNodeRefreshBlocked() const;
  void applySelectedNetworkNodeSnapshot(const std::vector<ServiceNodeInfo>& nodes,
                                        std::optional<std::string> preferredServerId, bool resetToAutoIfMissing = false);
  std::optional<NetworkInfo> firstAvailableNetwork() const;
  kit::Task<void> refreshNetworkAndNodeBody(neterrors::CallContext context);
  kit::Task<void> refreshAfterConnectivityChange();
  kit::Task<bool> fetchSelectedNetworkNodesSilently(std::string networkId, std::string reason);
  kit::Task<bool> gatedNodeRefresh(std::string networkId, std::string reason);
  void setProbeMode(const std::string& reason);
  struct SwitchTarget {
    bool isAutoSelect = true;
    std::string nodeId;
  };
  bool isSameTunnelProvider(const std::string& networkId, const std::optional<std::string>& userGroup) const;
  kit::Task<std::optional<SwitchTarget>> resolveNetworkSwitchTarget(std::string networkId,
                                                                    std::optional<std::string> userGroup);
  kit::Task<void> sweepPortsBeforeSwitch(PortSweepEntry entry, std::string networkId, std::vector<ServiceNodeInfo> nodes);
  void bindNodeLatency();
  void bindConnectivity();

  VpnConnectionControllerDeps deps_;
  std::shared_ptr<RegisteredNetworkListService> registeredLists_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Cancelled when the controller goes, so its pauses end then and not on the clock.
  kit::CancelSource lifetime_;
  int64_t cooldownUntilMs_ = 0;
  kit::Timer cooldownTimer_;
  std::optional<kit::MonoTime> actionLockSince_;
  kit::Timer actionLockWatchdog_;
  bool udpProbeLatencyHeld_ = false;
  std::vector<kit::Subscription> watchers_;

  int nodeListRequestSerial_ = 0;
  kit::SingleFlight<void> networkRefresh_;
  std::optional<kit::SharedFuture<void>> initialRestoreFuture_;
  std::optional<kit::Completer<void>> initialRestoreCompleter_;
  using NodeRefreshKey = std::pair<int64_t, std::string>;
  std::map<NodeRefreshKey, int64_t> nodeRefreshAttemptAtMs_;
  std::map<NodeRefreshKey, int> nodeRefreshFailureCount_;
  std::map<NodeRefreshKey, kit::SharedFuture<bool>> nodeRefreshInFlight_;
  kit::Timer foregroundTimer_;
  kit::Generation recheckGeneration_;
  kit::Generation connectivityRefreshGeneration_;
  kit::Subscription connectivitySubscription_;
  std::string latencyNetworkId_;
  bool wasConnectedLike_ = false;
  uiengine::ValueList lastPushedProbeInfo_;
  std::optional<int64_t> lastProbeInfoPushAtMs_;
  kit::Timer probeInfoCheck_;
};

}  // namespace connection
