// The platform VPN service: the connection state machine plus what the platform
// adds around it: the connect (configuration fetch, WireGuard or SSH bring-up,
// the first connect's readiness gate), configurations pushed on the control
// stream (queued, drained on one serial chain, applied in place or by rebuild),
// stop, the manager's disconnect command and the in-place node switch; also the
// reaction to a wake-up, the stream-state report to the tunnel service and the
// question whether the tunnel is stable enough to watch its port health.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/clock.h"
#include "app/shared/modules/connection/control/connection_facade.h"
#include "app/shared/modules/connection/control/vpn_service_session_ready_mixin.h"
#include "app/shared/modules/connection/probe/tunnel_udp_probe_client.h"
#include "app/shared/modules/connection/tunnel_config/online_config.h"
#include "app/yarv/grpc_stream/control_stream_action.h"
#include "app/yarv/grpc_stream/resilient_grpc_stream.h"
#include "app/yarv/vpn/vpn_control_stream.h"
#include "app/yarv/vpn/desktop_vpn_state.h"
#include "app/yarv/vpn/wireguard_apply_args.h"

namespace connection {
class VirtualNetworkService;
}
namespace orbelan::net {
class Ipv4Resolver;
}

namespace yarv {

class GrpcStreamClient;
class DesktopVpnStageMonitor;

struct DesktopVpnServiceDeps {
  connection::VpnStateMachineDeps machine;
  // The control stream, when one exists. Default: the registered stream client's.
  std::function<std::shared_ptr<ResilientGrpcStream<ControlStreamMessage>>()> controlStream;
  // Restarts port-health observation. Default: the registered stream client.
  std::function<void(const std::string& reason)> resetPortHealthObservation;
  // The stale temporary-file sweep. Default: TempConfigCleaner::sweep.
  std::function<kit::Task<void>()> sweepTempConfigs;
  // The configuration fetch, stream end and port-health calls. Default: over the
  // registered stream client.
  std::shared_ptr<VpnControlStream> stream;
  // Processes online configurations and stops traffic obfuscation. Default: the
  // registered one.
  std::shared_ptr<connection::VirtualNetworkService> networkService;
  // Looks up the manager's addresses; and the manager's host. Default: the
  // registered manager client's.
  std::shared_ptr<orbelan::net::Ipv4Resolver> resolver;
  std::function<std::string()> managerHost;
  // Installs the relayed stream-event listener. Default: the desktop listener.
  std::function<kit::Task<void>(TunnelPluginChannel&)> addGrpcStreamListener;
  // The manager signed the account out. Default: the registered logout handler.
  std::function<kit::Task<void>()> streamLogout;
  // The notice for the manager's disconnect code. Default: the desktop notice queue.
  std::function<void(int code)> showDisconnectDialog;
  // The account's used traffic from the stream. Default: the user model.
  std::function<void(int64_t bytes)> updateTrafficUsed;
};

class DesktopVpnService : public connection::VpnServiceSessionReadyMixin {
 public:
  explicit DesktopVpnService(DesktopVpnServiceDeps deps = {});
  ~DesktopVpnService() override;

  // Once, right after construction.
  void initService();

  static constexpr kit::Duration kSshConnectLimit{30'000};
  static constexpr kit::Duration kSshPoll{300};
  static constexpr kit::Duration kNodeSwitchRollbackSetup{5'000};
  static constexpr int64_t kTeardownGuardMs = 8000;

  // ---- VpnService
  kit::Task<bool> start(connection::VpnStartOptions options = {}) override;
  kit::Task<void> stop(connection::VpnStopOptions options = {}) override;
  kit::Task<connection::NodeSwitchResult> switchNode(bool autoSelect, std::string networkId, std::string nodeId,
                                                     std::optional<std::string> userGroup) override;
  // Nothing to hand over on this platform.
  kit::Task<void> pushProbeInfo(uiengine::ValueList payload, std::string networkId) override;
  // Holds a native connected back while the first connect's readiness probe runs.
  void onVpnStageChanged(connection::VpnTunnelState stage) override;
  bool isInitialReadinessRebuildPending() const override;
  void cancelUnhealthyPortReport(bool resumePendingConfig) override;

  // ---- the control stream's messages
  kit::Task<void> onGrpcConfigReceived(ControlStreamMessage stream);
  kit::Task<void> onDisconnectCommand(int64_t code);

  // ---- the connect path, public for the stage watcher and for tests
  kit::Task<bool> startInternal(bool isReconnect, std::optional<int64_t> expectedConfigToken = std::nullopt,
                                std::optional<int64_t> expectedStreamGeneration = std::nullopt);
  kit::Task<void> stopInternal(bool isReconnect, bool startPendingAfterStop = true);
  bool isExpectedConfigCurrent(std::optional<int64_t> token, std::optional<int64_t> generation) const;
  bool shouldGateInitialReadiness() const;
  void completeInitialReadiness(bool probePassed = true);
  bool initialReadinessDone() const { return initialReadinessDone_; }
  bool readinessRebuildAttempted() const { return readinessRebuildAttempted_; }
  int64_t readinessAttemptSeq() const { return readinessAttemptSeq_; }
  bool tunnelStoppedForRecovery() const { return tunnelStoppedForRecovery_; }
  bool nodeSwitchInProgress() const { return nodeSwitchInProgress_; }
  const std::vector<std::string>& resolvedManagerIps() const { return managerIps_; }
  const std::string& sshLastError() const { return sshLastError_; }
  int64_t teardownGuardUntilMs() const { return teardownGuardUntilMs_; }

  kit::Task<bool> fetchConfigFromServer(bool isReconnect);
  // "" for automatic choice; an error value when no node can be named.
  std::optional<std::string> resolveRequestedServiceNodeId();
  kit::Task<bool> prepareSshSessionKeyIfNeeded(bool isReconnect);
  kit::Task<void> prepareManagerBypassIps();
  kit::Task<bool> establishSshConnection();
  kit::Task<SshConnectOutcome> awaitSshConnected();
  kit::Task<void> adoptServiceGeneration();
  kit::Task<bool> isSshSessionKeyStillValid();
  static bool isSshEndpointFailure(const std::string& text);

  struct ProcessOutcome {
    bool changed = false;
    std::string error;  // the configuration could not be processed
  };
  kit::Task<ProcessOutcome> processAndCacheConfig(ControlStreamMessage stream, int64_t token,
                                                  int64_t streamGeneration);
  kit::Task<bool> applyPreparedGrpcConfig(int64_t token, int64_t streamGeneration, bool changed);
  kit::Task<bool> hotApplyWireGuardConfig(int64_t token);
  // Ends the connect attempt at once when the plug-in says no tunnel service is installed.
  void failAttemptWhenServiceMissing(const uiengine::PlatformError& error);
  void scheduleGrpcConfigDrain();
  static std::string sshConfigSignature(const connection::OnlineConfig& config);
  bool isUnsupportedProvider(const ControlStreamMessage& stream, const std::string& source) const;

  // A wake-up; repeats within 1000 ms are dropped.
  void onSystemResume();
  // Sends the current SSH configuration to the running session. False when there
  // is none, no allowed address, or the plug-in refused; never throws.
  kit::Task<bool> hotApplySshConfig(int64_t token, bool changed);
  std::vector<std::string> sshAllowedIps() const;
  // What the plug-in's SSH start needs from `config`: the session's key, addresses
  // and endpoint, the name servers, the manager addresses kept outside the tunnel.
  SshStartArguments sshStartArguments(const connection::OnlineConfig& config, std::vector<std::string> allowed,
                                      int64_t generation) const;
  // "connected" or "disconnected"; only for an SSH tunnel with a facade.
  kit::Task<void> reportSshStreamState(std::string state);
  static std::string sshKeySource(const connection::OnlineConfig& config);

  bool hasStablePortHealthSession() const;
  bool canResumePortHealthReporting() const;
  void resetGrpcReconnectTeardown(bool cancelDeferred = true);
  void cancelGrpcReconnectTeardownRetry(const std::string& reason);

  // ---- stream outage and the bad-port report
  // The control stream broke: reconnecting is shown and the tunnel kept unless a
  // failed name look-up and an unhealthy probe both blame it.
  void onGrpcStreamReconnecting(const std::string& error) override;
  void onGrpcStreamRecovered() override;
  // Not on the serial chain; the stop it may run is.
  kit::Task<void> teardownTunnelForGrpcReconnect(std::string error);
  static bool isGrpcDnsLookupError(const std::string& error);
  bool isLocalReconnectInFlight() const;
  // One deferred re-check at a time; an armed one stays.
  void scheduleGrpcReconnectTeardownRetry(std::string error, kit::Duration delay, const std::string& reason);
  kit::Task<void> resumePortHealthAfterGrpcRecovered();
  kit::Task<bool> prepareUnhealthyPortReport() override;
  kit::Task<void> handleUnhealthyPortReported() override;
  // The chain steps of the two above.
  kit::Task<bool> stopTunnelForPortReport();
  kit::Task<void> rebuildAfterPortReport();

  // ---- state the connect path drives
  connection::ConnectionFacade& ensureConnectionFacade();
  connection::ConnectionFacade* connectionFacade() { return facade_ ? &*facade_ : nullptr; }
  DesktopVpnState& state() { return state_; }
  const DesktopVpnState& state() const { return state_; }
  connection::TunnelProvider provider() const { return provider_; }
  void setProvider(connection::TunnelProvider provider) { provider_ = provider; }
  int64_t tunnelGeneration() const { return generation_; }
  void setTunnelGeneration(int64_t generation) { generation_ = generation; }
  const std::optional<connection::OnlineConfig>& currentConfig() const { return currentConfig_; }
  void setCurrentConfig(std::optional<connection::OnlineConfig> config) { currentConfig_ = std::move(config); }
  const std::vector<std::string>& managerIps() const { return managerIps_; }
  void setManagerIps(std::vector<std::string> ips) { managerIps_ = std::move(ips); }
  bool teardownInProgress() const { return teardownInProgress_; }
  bool teardownApplied() const { return teardownApplied_; }
  void setTeardownFlags(bool inProgress, bool applied) {
    teardownInProgress_ = inProgress;
    teardownApplied_ = applied;
  }
  // Arms the deferred teardown retry, replacing an armed one.
  void armTeardownRetry(kit::Duration delay, std::function<void()> retry);
  bool teardownRetryArmed() const { return teardownRetryTimer_.has_value(); }
  bool drainScheduled() const { return drainScheduled_; }
  void setDrainScheduled(bool scheduled) { drainScheduled_ = scheduled; }
  int pendingStops() const { return pendingStops_; }
  void setPendingStops(int count) { pendingStops_ = count; }
  connection::TunnelUdpProbeClient& readinessProbe() { return readinessProbe_; }

 private:
  friend class DesktopVpnStageMonitor;

  // The serial chain: every start, stop, switch and drain runs here in call order;
  // a failing step fails only its caller.
  template <typename T>
  kit::Task<T> runSerialized(std::function<kit::Task<T>()> action);
  template <typename T>
  static kit::Task<void> chainStep(kit::SharedFuture<void> previous, kit::Completer<void> turn,
                                   kit::Completer<T> result, std::function<kit::Task<T>()> action);

  kit::Task<bool> startBody(bool isReconnect, std::optional<int64_t> expectedToken,
                            std::optional<int64_t> expectedGeneration);
  kit::Task<void> stopBody(bool isReconnect, bool startPendingAfterStop);
  // Clears the attempt's readiness, retry, unhealthy and teardown-guard state;
  // resetInitialConnectState also resets the configuration state.
  void resetInitialConnectState();
  void clearInitialConnectAttempt();
  kit::Task<void> saveUserSelection();
  kit::Task<bool> establishVpnConnection();
  kit::Task<bool> waitForInitialReadinessOrRecover();
  bool handleInitialReadinessFailed();
  void onDesktopConnectSuccess();
  void handleStartFailed(bool isReconnect);
  bool hasEstablishedConnection() const;
  void handleInitialConnectFailed();
  kit::Task<void> cleanupResources();
  void armGrpcReconnectTeardownGuard(const std::string& reason);
  void onSessionMessage(const ControlStreamMessage& message);
  bool effectiveAutoSelect() const;
  std::map<std::string, std::string> getCurrentConfig() const;
  void resetPortHealth(const std::string& reason);
  void errorToast(const char* key) const;
  std::shared_ptr<connection::VirtualNetwork> network() const;
  std::shared_ptr<connection::VirtualNetworkService> networkService() const;

  kit::Task<void> drainStep();
  kit::Task<void> drainLatestGrpcConfigs();
  void syncConnectedDisplayForConfig(const ControlStreamMessage& stream, int64_t token, int64_t generation);
  kit::Task<void> terminateForUnsupportedProvider();

  kit::Task<connection::NodeSwitchResult> switchNodeBody(bool autoSelect, std::string networkId, std::string nodeId,
                                                         std::optional<std::string> userGroup);
  static bool matchesNodeSwitchResponse(const ControlStreamMessage& message, bool autoSelect,
                                        const std::string& networkId, const std::string& nodeId);
  kit::Task<bool> applyNodeSwitchConfig(ControlStreamMessage message);
  kit::Task<bool> restoreNodeStream(bool autoSelect, std::string networkId, std::string nodeId, std::string userGroup);
  void restoreNodeSwitchDisplayState(connection::VpnDisplayState previous, bool restored, bool previousReconnect);
  void handleNodeSwitchStreamEvent(const ControlStreamMessage& message);

  static kit::Task<void> restartSshSessionAfterResume(DesktopVpnService* self, std::shared_ptr<bool> alive);
  static kit::Task<void> reconnectStream(std::shared_ptr<ResilientGrpcStream<ControlStreamMessage>> stream);

  DesktopVpnServiceDeps deps_;
  std::shared_ptr<GrpcStreamClient> streamClient_;
  std::shared_ptr<VpnControlStream> stream_;
  yarv::TunnelPluginChannel* plugin_;
  connection::ConnectionLog log_;
  std::optional<connection::ConnectionFacade> facade_;
  DesktopVpnState state_;
  connection::TunnelUdpProbeClient readinessProbe_;
  connection::TunnelProvider provider_ = connection::TunnelProvider::wireGuard;
  int64_t generation_ = 0;
  std::optional<connection::OnlineConfig> currentConfig_;
  std::vector<std::string> managerIps_;
  bool teardownInProgress_ = false;
  bool teardownApplied_ = false;
  std::optional<kit::Timer> teardownRetryTimer_;
  bool drainScheduled_ = false;
  int pendingStops_ = 0;
  kit::SharedFuture<void> serialTail_{nullptr};
  bool initialReadinessDone_ = false;
  bool readinessRebuildAttempted_ = false;
  int64_t readinessAttemptSeq_ = 0;
  int64_t teardownGuardUntilMs_ = 0;
  bool tunnelStoppedForRecovery_ = false;
  bool nodeSwitchInProgress_ = false;
  std::optional<bool> nodeSwitchAutoSelect_;
  std::string nodeSwitchNodeId_;
  std::optional<ControlStreamMessage> deferredSwitchConfig_;
  std::string lastSshConfigSignature_;
  std::string sshLastError_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace yarv
