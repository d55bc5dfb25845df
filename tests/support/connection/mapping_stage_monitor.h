// A stage watcher that maps codes as the platform watcher does ("connected",
// "disconnected", "connecting", "disconnecting"; anything else idle), drops the
// codes that watcher ignores and hands each lifecycle to the registered VPN
// service's stage entry. Codes the platform watcher takes itself pass to the base.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "app/kit/locator.h"
#include "app/shared/modules/connection/control/base_vpn_stage_monitor.h"
#include "app/shared/modules/connection/control/vpn_service.h"

namespace testsupport {

class MappingStageMonitor final : public connection::BaseVpnStageMonitor {
 public:
  using BaseVpnStageMonitor::BaseVpnStageMonitor;

  kit::Task<void> handleStageChanged(yarv::VpnStage stage) override {
    ++received;
    return BaseVpnStageMonitor::handleStageChanged(stage);
  }

  int received = 0;  // stages that reached the watcher, before any filtering
  std::vector<connection::VpnTunnelState> sent;
  int afterHandling = 0;

 protected:
  std::string serviceName() const override { return "orbelan_client"; }
  bool isIgnoredStageCode(const std::string& code) const override {
    static const std::set<std::string> ignored{"reasserting", "authenticating", "prepare", "denied", "exiting", "invalid"};
    return ignored.contains(code);
  }
  connection::VpnTunnelState mapLifeCycleFromStatusCode(const std::string& code) override {
    using connection::VpnTunnelState;
    if (code == "connected") return VpnTunnelState::connected;
    if (code == "disconnected") return VpnTunnelState::disconnected;
    if (code == "connecting") return VpnTunnelState::connecting;
    if (code == "disconnecting") return VpnTunnelState::disconnecting;
    return VpnTunnelState::idle;
  }
  void sendLifeCycle(connection::VpnTunnelState state) override {
    sent.push_back(state);
    if (auto service = kit::Locator::instance().find<connection::VpnService>()) service->onVpnStageChanged(state);
  }
  void afterHandlingStageChange() override { ++afterHandling; }
};

}  // namespace testsupport
