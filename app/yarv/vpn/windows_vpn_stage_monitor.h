// The platform's watcher of native tunnel stages. It maps stage codes to the
// tunnel lifecycle for the platform VPN service and, for the life of the process,
// follows the port-health reporter's unhealthy and healthy events.
#pragma once

#include <memory>
#include <string>

#include "app/kit/subscription.h"
#include "app/shared/modules/connection/control/base_vpn_stage_monitor.h"

namespace yarv {

class WindowsVpnService;

class WindowsVpnStageMonitor : public connection::BaseVpnStageMonitor {
 public:
  // Null service: the registered VPN service, when it is the platform one.
  explicit WindowsVpnStageMonitor(connection::ConnectionLog log = {}, yarv::TunnelPluginChannel* plugin = nullptr,
                                  std::shared_ptr<WindowsVpnService> service = nullptr);
  ~WindowsVpnStageMonitor() override;

  // Recovery stages start an automatic reconnect; the rest go to the base handling.
  kit::Task<void> handleStageChanged(yarv::VpnStage stage) override;
  void showConnectionUnhealthy() override;
  void clearConnectionUnhealthy() override;
  void resetUnhealthy() override;

 protected:
  std::string serviceName() const override { return "orbelan_client"; }
  bool isIgnoredStageCode(const std::string& code) const override;
  connection::VpnTunnelState mapLifeCycleFromStatusCode(const std::string& code) override;
  void sendLifeCycle(connection::VpnTunnelState state) override;
  void afterHandlingStageChange() override;

 private:
  std::shared_ptr<WindowsVpnService> service() const;
  static kit::Task<void> afterConnected(WindowsVpnStageMonitor* self, std::shared_ptr<bool> alive);
  static kit::Task<void> afterUserDisconnected(WindowsVpnStageMonitor* self, std::shared_ptr<bool> alive);

  std::weak_ptr<WindowsVpnService> service_;
  kit::Subscription unhealthy_;
  kit::Subscription healthy_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace yarv
