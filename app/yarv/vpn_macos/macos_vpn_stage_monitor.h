// The macOS watcher of native tunnel stages. Besides mapping stage codes to the
// tunnel lifecycle it keeps the user's connection alive across drops: a drop
// after a connected session is held back from the service and a reconnect loop
// (800 ms, 2, 5, 10, 20, then every 30 s) brings the tunnel back; a first
// disconnected stage at start checks whether the tunnel died while the
// application was away; a first connect that never comes up probes for a
// disabled extension. Work that a newer stage overtook is dropped and tallied.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/cancel.h"
#include "app/kit/clock.h"
#include "app/shared/modules/connection/control/base_vpn_stage_monitor.h"
#include "app/shared/modules/connection/tunnel_config/manager_messages.h"
#include "app/yarv/vpn_macos/dropped_event_tallies.h"
#include "app/yarv/vpn_macos/macos_native_queries.h"

namespace connection {
class VirtualNetwork;
class VpnServiceSessionReadyMixin;
}  // namespace connection
namespace orbelan::connection {
class TrafficStatsManager;
}

namespace yarv {

using NativeConfigMap = std::map<std::string, std::string>;

struct MacOSStageMonitorDeps {
  connection::ConnectionLog log;
  TunnelPluginChannel* plugin = nullptr;  // null: the process's plug-in channel
  // Null: the registered VPN service.
  std::shared_ptr<connection::VpnServiceSessionReadyMixin> service;
  std::shared_ptr<MacOSNativeQueries> native;           // null: nothing answers
  std::shared_ptr<connection::VirtualNetwork> network;  // null: the registered one
  orbelan::connection::TrafficStatsManager* traffic = nullptr;  // null: the process's
  // The manager endpoint the tunnel used. Unset: only logged.
  std::function<void(const std::string& host, int64_t port, std::optional<bool> useTls)> restoreManagerEndpoint;
  // Fills the map's missing display details from the stored snapshot. Unset: nothing.
  std::function<void(NativeConfigMap&)> mergeSnapshot;
  // The service keeps its own details; the map's must not replace them.
  std::function<bool()> forbidsFallbackRestore;
  // A configuration the tunnel carried. Unset: kept as the last connection response.
  std::function<void(const connection::ConnectionStream&)> applyConfiguration;
  // Unset: the desktop listener of the relayed stream events and its notice queue.
  std::function<kit::Task<void>()> removeGrpcStreamListener;
  std::function<void(int code)> showDisconnectNotice;
  // Unset: the registered macOS service's guide, when there is one.
  std::function<void()> showExtensionGuide;
};

class MacOSVpnStageMonitor : public connection::BaseVpnStageMonitor {
 public:
  static constexpr kit::Duration kColdStartCheckDelay{1'200};
  static constexpr kit::Duration kStableConnection{10'000};
  static constexpr int64_t kReconnectSignalWindowMs = 30'000;
  static constexpr int64_t kUserStopWindowMs = 15'000;
  static constexpr kit::Duration kStopReasonPause{75};
  static constexpr kit::Duration kEventFlushPause{250};
  static constexpr kit::Duration kExtensionProbePause{150};
  static constexpr int64_t kGuideQuietMs = 1'500;

  explicit MacOSVpnStageMonitor(MacOSStageMonitorDeps deps = {});
  ~MacOSVpnStageMonitor() override;

  kit::Task<void> handleStageChanged(yarv::VpnStage stage) override;

  // The control stream began reconnecting; a drop soon after is its doing.
  void noteGrpcReconnectSignal(const std::string& reason);

  // State, for tests.
  int64_t stageGeneration() const { return stageGeneration_; }
  bool hadConnectedSession() const { return hadConnectedSession_; }
  bool coldStartChecked() const { return coldStartChecked_; }
  int64_t sessionConnectedAtMs() const { return sessionConnectedAtMs_; }
  bool loopRunning() const { return loopRunning_; }
  int reconnectAttempts() const { return attempts_; }
  bool extensionProbePending() const { return probePending_; }
  const DroppedEventTallies& droppedEvents() const { return dropped_; }

 protected:
  std::string serviceName() const override { return "Pellowind"; }
  bool isIgnoredStageCode(const std::string& code) const override;
  connection::VpnTunnelState mapLifeCycleFromStatusCode(const std::string& code) override;
  void sendLifeCycle(connection::VpnTunnelState state) override;
  void afterHandlingStageChange() override;

 private:
  std::shared_ptr<connection::VpnServiceSessionReadyMixin> service() const;
  MacOSNativeQueries& native() const;
  TunnelPluginChannel& plugin() const;
  std::shared_ptr<connection::VirtualNetwork> network() const;
  orbelan::connection::TrafficStatsManager& traffic() const;
  int64_t nowMs() const;
  bool userDisconnectApplies() const;
  bool wantsConnection() const;
  bool recentReconnectSignal() const;
  bool isCurrent(int64_t generation) const { return generation == stageGeneration_; }
  void noteDropped(const std::string& key, const std::string& message, int64_t generation);

  // sendLifeCycle's parts.
  void scheduleColdStartCheck();
  void recordConnectedSession();
  bool holdOrForward(connection::VpnTunnelState state);

  // After-change work; each coroutine checks `alive` after every wait.
  static kit::Task<void> afterConnected(MacOSVpnStageMonitor* self, std::shared_ptr<bool> alive, int64_t generation);
  static kit::Task<void> restoreNativeTotals(MacOSVpnStageMonitor* self, std::shared_ptr<bool> alive,
                                            int64_t generation);
  static kit::Task<void> afterDisconnected(MacOSVpnStageMonitor* self, std::shared_ptr<bool> alive,
                                           int64_t generation);
  void applyNativeConfigMap(NativeConfigMap map);
  bool matchesNativeUserStop(const MacOSStopReason& reason, int64_t disconnectedAtMs) const;
  kit::Task<void> stopTrafficCounter();
  void finishExternalUserDisconnect(const std::string& reason);
  void finishTerminalDisconnect(int code);
  void forgetSession();

  // The reconnect loop.
  void startReconnectLoop(int64_t generation, const std::string& reason, int64_t disconnectedAtMs);
  static kit::Task<void> runReconnectLoop(MacOSVpnStageMonitor* self, std::shared_ptr<bool> alive,
                                          int64_t loopGeneration, kit::CancelToken cancel, std::string reason,
                                          int64_t disconnectedAtMs);
  bool loopStillWanted(int64_t loopGeneration) const;
  void cancelReconnectLoop(const std::string& reason, bool resetBackoff);

  // The disabled-extension probe of a first connect.
  static kit::Task<void> probeExtension(MacOSVpnStageMonitor* self, std::shared_ptr<bool> alive);
  void showExtensionGuide();

  MacOSStageMonitorDeps deps_;
  std::shared_ptr<MacOSNativeQueries> nullNative_ = std::make_shared<MacOSNativeQueries>();
  bool probePending_ = false;
  int64_t lastGuideMs_ = 0;
  bool hadConnectedSession_ = false;
  bool coldStartChecked_ = false;
  int64_t sessionConnectedAtMs_ = 0;
  int64_t stageGeneration_ = 0;
  int64_t loopGeneration_ = 0;
  bool loopRunning_ = false;
  int attempts_ = 0;
  kit::CancelSource loopCancel_;
  kit::Timer stabilityTimer_;
  kit::Timer coldStartTimer_;
  DroppedEventTallies dropped_;
  // The stage generation whose disconnected ended a first connect that never came up.
  int64_t firstConnectDropGeneration_ = 0;
  int64_t grpcSignalMs_ = 0;
  std::string grpcSignalReason_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Cancelled when the monitor goes, so its pauses end then and not on the clock.
  kit::CancelSource lifetime_;
};

}  // namespace yarv
