// The platform VPN service: the connection state machine plus what the platform
// adds around it. Here: construction and initialisation (the stale-file sweep,
// the check-network toast's tunnel predicate), the reaction to a wake-up (SSH
// session restart, control-stream check), the in-place apply of a new SSH
// configuration, the stream-state report to the tunnel service and the question
// whether the tunnel is stable enough to watch its port health.
#pragma once

#include <cstdint>
#include <functional>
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
#include "app/yarv/vpn/windows_vpn_state.h"

namespace yarv {

class GrpcStreamClient;
class WindowsVpnStageMonitor;

struct WindowsVpnServiceDeps {
  connection::VpnStateMachineDeps machine;
  // The control stream, when one exists. Default: the registered stream client's.
  std::function<std::shared_ptr<ResilientGrpcStream<ControlStreamMessage>>()> controlStream;
  // Restarts port-health observation. Default: the registered stream client.
  std::function<void(const std::string& reason)> resetPortHealthObservation;
  // The stale temporary-file sweep. Default: WindowsTempConfigCleaner::sweep.
  std::function<kit::Task<void>()> sweepTempConfigs;
};

class WindowsVpnService : public connection::VpnServiceSessionReadyMixin {
 public:
  explicit WindowsVpnService(WindowsVpnServiceDeps deps = {});
  ~WindowsVpnService() override;

  // Once, right after construction.
  void initService();

  // ---- VpnService; start, stop and switch arrive with the connect path.
  kit::Task<bool> start(connection::VpnStartOptions options = {}) override;
  kit::Task<void> stop(connection::VpnStopOptions options = {}) override;
  kit::Task<connection::NodeSwitchResult> switchNode(bool autoSelect, std::string networkId, std::string nodeId,
                                                     std::optional<std::string> userGroup) override;
  // Nothing to hand over on this platform.
  kit::Task<void> pushProbeInfo(uiengine::ValueList payload, std::string networkId) override;

  // A wake-up; repeats within 1000 ms are dropped.
  void onSystemResume();
  // Sends the current SSH configuration to the running session. False when there
  // is none, no allowed address, or the plug-in refused; never throws.
  kit::Task<bool> hotApplySshConfig(int64_t token, bool changed);
  std::vector<std::string> windowsSshAllowedIps() const;
  // "connected" or "disconnected"; only for an SSH tunnel with a facade.
  kit::Task<void> reportSshStreamState(std::string state);
  static std::string sshKeySource(const connection::OnlineConfig& config);

  bool hasStablePortHealthSession() const;
  bool canResumePortHealthReporting() const;
  void resetGrpcReconnectTeardown(bool cancelDeferred = true);
  void cancelGrpcReconnectTeardownRetry(const std::string& reason);

  // ---- state the connect path drives
  connection::ConnectionFacade& ensureConnectionFacade();
  connection::ConnectionFacade* connectionFacade() { return facade_ ? &*facade_ : nullptr; }
  WindowsVpnState& state() { return state_; }
  const WindowsVpnState& state() const { return state_; }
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
  friend class WindowsVpnStageMonitor;

  static kit::Task<void> restartSshSessionAfterResume(WindowsVpnService* self, std::shared_ptr<bool> alive);
  static kit::Task<void> reconnectStream(std::shared_ptr<ResilientGrpcStream<ControlStreamMessage>> stream);

  WindowsVpnServiceDeps deps_;
  std::shared_ptr<GrpcStreamClient> streamClient_;
  yarv::TunnelPluginChannel* plugin_;
  connection::ConnectionLog log_;
  std::optional<connection::ConnectionFacade> facade_;
  WindowsVpnState state_;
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
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace yarv
