// The platform's watcher of native tunnel stages. It maps stage codes to the
// tunnel lifecycle for the platform VPN service and, for the life of the process,
// follows the port-health reporter's unhealthy and healthy events.
#pragma once

#include <memory>
#include <string>

#include "app/kit/subscription.h"
#include "app/shared/modules/connection/control/base_vpn_stage_monitor.h"

namespace yarv {

class DesktopVpnService;

class DesktopVpnStageMonitor : public connection::BaseVpnStageMonitor {
 public:
  // Null service: the registered VPN service, when it is the platform one.
  explicit DesktopVpnStageMonitor(connection::ConnectionLog log = {}, yarv::TunnelPluginChannel* plugin = nullptr,
                                  std::shared_ptr<DesktopVpnService> service = nullptr);
  ~DesktopVpnStageMonitor() override;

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
  std::shared_ptr<DesktopVpnService> service() const;
  static kit::Task<void> afterConnected(DesktopVpnStageMonitor* self, std::shared_ptr<bool> alive);
  static kit::Task<void> afterUserDisconnected(DesktopVpnStageMonitor* self, std::shared_ptr<bool> alive);

  std::weak_ptr<DesktopVpnService> service_;
  kit::Subscription unhealthy_;
  kit::Subscription healthy_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace yarv
