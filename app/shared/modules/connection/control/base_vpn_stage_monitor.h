// The watcher of native tunnel stages: initialises the plug-in with the tunnel's
// service name, listens to its stage stream, drops the codes the concrete watcher
// ignores and repeats of the last code, maps each remaining code to a lifecycle
// and hands it to the VPN service.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/kit/future.h"
#include "app/kit/subscription.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/control/connection_facade.h"
#include "app/shared/modules/connection/control/vpn_states.h"

namespace connection {

class BaseVpnStageMonitor {
 public:
  // Null: the process's tunnel plug-in channel.
  explicit BaseVpnStageMonitor(ConnectionLog log = {}, yarv::TunnelPluginChannel* plugin = nullptr);
  virtual ~BaseVpnStageMonitor();
  BaseVpnStageMonitor(const BaseVpnStageMonitor&) = delete;
  BaseVpnStageMonitor& operator=(const BaseVpnStageMonitor&) = delete;

  // A second call keeps the facade and replaces the subscription.
  kit::Task<void> startMonitoring();
  // The concrete watcher may take some codes first and pass the rest here.
  virtual kit::Task<void> handleStageChanged(yarv::VpnStage stage);

  VpnTunnelState lifecycle() const { return lifecycle_; }
  const std::string& lastStageCode() const { return lastStageCode_; }
  bool monitoring() const { return subscription_.isActive(); }

  // The tunnel's health as the relayed stream events report it.
  virtual void showConnectionUnhealthy() {}
  virtual void clearConnectionUnhealthy() {}

 protected:
  virtual std::string serviceName() const = 0;
  // Codes this watcher drops before the same-code check.
  virtual bool isIgnoredStageCode(const std::string& code) const = 0;
  virtual VpnTunnelState mapLifeCycleFromStatusCode(const std::string& code) = 0;
  virtual void sendLifeCycle(VpnTunnelState state) = 0;
  virtual void afterHandlingStageChange() {}
  virtual void resetUnhealthy() {}

  void setLastStageCode(std::string code) { lastStageCode_ = std::move(code); }
  void setLifecycle(VpnTunnelState state) { lifecycle_ = state; }
  // The facade over the plug-in, made on first use.
  ConnectionFacade& facade() {
    if (!facade_) facade_.emplace(plugin_ != nullptr ? *plugin_ : yarv::TunnelPlugin::instance());
    return *facade_;
  }
  const ConnectionLog& log() const { return log_; }

 private:
  ConnectionLog log_;
  yarv::TunnelPluginChannel* plugin_;
  std::optional<ConnectionFacade> facade_;
  kit::Subscription subscription_;
  VpnTunnelState lifecycle_ = VpnTunnelState::idle;
  std::string lastStageCode_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace connection
