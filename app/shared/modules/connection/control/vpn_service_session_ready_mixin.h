// The connection state machine every platform VPN service inherits: it keeps the
// tunnel lifecycle, the user's intent and the health flags, turns them into the
// one display state (the controller's vpnDisplayState), and runs the timers of a
// connect attempt (30 s, 10 s more once when the tunnel is up without a session,
// then give up; a 3 s fallback finishes a give-up whose stop never completes).
#pragma once

#include <QString>

#include <functional>

#include <cstdint>
#include <memory>
#include <string>

#include "app/kit/clock.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/control/vpn_service.h"

namespace yarv {
class TunnelPluginChannel;
}
namespace orbelan::connection {
class TrafficStatsManager;
}

namespace connection {

class VirtualNetwork;
class VpnConnectionController;
using TrafficStats = ::orbelan::connection::TrafficStatsManager;

// Collaborators; null ones are found in the locator (controller, VirtualNetwork)
// or are the process instances (traffic statistics, tunnel plug-in).
struct VpnStateMachineDeps {
  std::shared_ptr<VpnConnectionController> controller;
  std::shared_ptr<VirtualNetwork> network;
  TrafficStats* traffic = nullptr;
  yarv::TunnelPluginChannel* plugin = nullptr;
  ConnectionLog log;
};

class VpnServiceSessionReadyMixin : public VpnService {
 public:
  static constexpr kit::Duration kConnectTimeout{30'000};
  static constexpr kit::Duration kConfigRequestExtension{10'000};
  static constexpr kit::Duration kDisconnectFallback{3'000};

  // Throws std::logic_error when no controller is given or registered.
  explicit VpnServiceSessionReadyMixin(VpnStateMachineDeps deps = {});
  ~VpnServiceSessionReadyMixin() override;

  void refreshVpnDisplayState();
  void updateIntent(UserIntent intent);
  void updateLifecycle(VpnTunnelState state);
  void beginUserConnectAttempt(bool resetTrafficStats = true, bool resetUiConfig = true);
  void markSessionReady(const std::string& reason);
  void onConnectSuccess();
  void onConnectFailed();
  void cancelConnectAttempt();
  // Ends the running connect attempt at once with `why` shown as its error: for a
  // failure that waiting cannot mend (no tunnel service installed).
  void failConnectAttemptNow(const QString& why);
  void onDisconnectComplete();
  void onVpnStageChanged(VpnTunnelState state) override;
  void beginAutomaticReconnect(const std::string& reason);
  void finishAutomaticReconnect(const std::string& reason);
  void markConnectionUnhealthy();
  void beginUnhealthyTunnelRecovery();
  void clearConnectionUnhealthyState();
  void clearConnectionUnhealthyStateNow();
  void resetConnectionUnhealthyState();
  void onGrpcStreamReconnecting(const std::string& error) override;
  bool hasConnectionUnhealthyState() const override { return unhealthy_ || unhealthyRecovery_; }
  void onGrpcStreamRecovered() override;
  void endTrafficSession() override;

  bool canApplyNativeSessionStats() const;
  bool canAcceptRemoteConfigEvents() const;
  bool shouldMaintainConnection() const { return intent_ == UserIntent::userConnect; }
  bool shouldIgnoreConnectedStageAfterUserDisconnect() const;
  // The stream is being re-established: set by the node switch for its own stream
  // change and by the relayed reconnect events.
  void setGrpcStreamReconnect(bool value) { grpcStreamReconnect_ = value; }

  void setPreserveSession(bool preserve) override { preserveSession_ = preserve; }
  bool preserveSession() const override { return preserveSession_; }
  kit::Observable<int64_t>& connectedAtMs() override { return connectedAtMs_; }

  // State, for the platform service and for tests.
  VpnTunnelState lifecycle() const { return lifecycle_; }
  UserIntent intent() const { return intent_; }
  bool retrying() const { return retrying_; }
  bool sessionReady() const { return sessionReady_; }
  bool tunnelConnected() const { return tunnelConnected_; }
  bool unhealthy() const { return unhealthy_; }
  bool unhealthyRecovery() const { return unhealthyRecovery_; }
  bool grpcStreamReconnect() const { return grpcStreamReconnect_; }
  bool deferredHealthyClear() const { return deferredHealthyClear_; }
  bool userDisconnectLatched() const { return userDisconnectLatched_; }
  bool userStopCompleted() const { return userStopCompleted_; }
  bool connectAttemptActive() const { return connectAttemptActive_; }
  int64_t connectAttemptSeq() const { return connectAttemptSeq_; }
  int64_t connectAttemptId() const { return connectAttemptId_; }
  int configRequestCount() const { return configRequestCount_; }
  bool awaitingFreshConfig() const { return awaitingFreshConfig_; }
  bool connectTimeoutArmed() const { return connectTimeoutTimer_.isActive(); }
  bool disconnectFallbackArmed() const { return disconnectFallbackTimer_.isActive(); }

  VpnConnectionController& controller() const { return *controller_; }

 protected:
  // Hooks for platforms whose native side holds the configuration or shows a
  // permission prompt; nothing of the kind here.
  virtual void requestGetConfigFromPlatform() {}
  virtual bool deferConnectTimeoutWhileVpnPermissionVisible() const { return false; }

  // Some flags the platform service sets directly (its stop clears retrying).
  void setRetrying(bool value) { retrying_ = value; }
  void setDisplayDirectly(VpnDisplayState state);
  VpnDisplayState display() const;
  const ConnectionLog& log() const { return log_; }

 private:
  void logConnectionFlags(const std::string& message, const std::string& reason = {},
                          const std::string& tag = "vpn.state") const;
  void startConnectTimeout(kit::Duration duration);
  void onConnectTimeout(int64_t attemptId);
  void giveUpConnectAttempt(const char* reason, const std::function<void()>& tellUser);
  void scheduleConnectTimeoutDisconnectFallback(int64_t attemptSeq);
  void cancelConnectTimeoutDisconnectFallback();
  void forceFinishTimedOutConnect();
  void onDisconnected();
  void resetUiConfigForConnecting();
  void clearConnectedDisplay();
  void runStopWithoutIntent();
  static kit::Task<void> syncStageAfterGrpcRecovered(VpnServiceSessionReadyMixin* self,
                                                     std::shared_ptr<bool> alive);
  static kit::Task<void> stopQuietly(VpnServiceSessionReadyMixin* self, std::shared_ptr<bool> alive);
  int64_t nowMs() const;

  std::shared_ptr<VpnConnectionController> controller_;
  std::shared_ptr<VirtualNetwork> network_;
  TrafficStats* traffic_;
  yarv::TunnelPluginChannel* plugin_;
  ConnectionLog log_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  VpnTunnelState lifecycle_ = VpnTunnelState::idle;
  UserIntent intent_ = UserIntent::none;
  bool retrying_ = false;
  bool sessionReady_ = false;
  bool tunnelConnected_ = false;
  bool unhealthy_ = false;
  bool unhealthyRecovery_ = false;
  bool grpcStreamReconnect_ = false;
  bool deferredHealthyClear_ = false;
  bool userDisconnectLatched_ = false;
  bool userStopCompleted_ = false;
  bool preserveSession_ = false;
  bool disposed_ = false;
  kit::Observable<int64_t> connectedAtMs_{0};
  int64_t connectAttemptSeq_ = 0;
  int64_t connectAttemptId_ = 0;
  bool connectAttemptActive_ = false;
  int configRequestCount_ = 0;
  bool keepDisconnectFallback_ = false;
  bool awaitingFreshConfig_ = false;
  kit::Timer connectTimeoutTimer_;
  kit::Timer disconnectFallbackTimer_;
};

}  // namespace connection
