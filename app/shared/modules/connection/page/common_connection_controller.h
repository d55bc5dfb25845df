// The connection page's controller. It holds no connection state: the connect
// button, node and network choices and the menus become calls on the process-wide
// VpnConnectionController; a switch while connected goes in place when it can,
// else as one disconnect, cooldown, reconnect and settle transaction.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/tunnel_config/manager_messages.h"

namespace orbelan::connection {
class TrafficStatsManager;
}

namespace connection {

class NodeLatencyManager;
class VirtualNetwork;
class VpnConnectionController;

struct CommonConnectionConfig {
  std::shared_ptr<VpnConnectionController> vpn;  // the registered controller when null
  NodeLatencyManager* latency = nullptr;         // NodeLatencyManager::instance() when null
  // Read by the connection screen only.
  VirtualNetwork* virtualNetwork = nullptr;                 // the registered VirtualNetwork when null
  orbelan::connection::TrafficStatsManager* traffic = nullptr;  // TrafficStatsManager::instance() when null
  ConnectionLog log;
};

class CommonConnectionController final : public appbase::BaseController {
 public:
  static constexpr kit::Duration kSettleLimit{10'000};
  static constexpr kit::Duration kSettlePoll{100};
  static constexpr kit::Duration kAfterSwitchCooldown{1'000};
  static constexpr char kNodeMenuWatcher[] = "home_node_dropdown";

  explicit CommonConnectionController(CommonConnectionConfig config = {});
  ~CommonConnectionController() override;

  kit::Observable<bool> networkMenuOpen{false};
  kit::Observable<bool> nodeMenuOpen{false};

  VpnConnectionController& vpnCtrl() const;
  NodeLatencyManager& latency() const;
  const CommonConnectionConfig& config() const { return config_; }

  kit::Task<bool> onVpnButtonTap();
  void onNodeSelected(const ServiceNodeInfo& node);
  kit::Task<void> onNetworkSelected(NetworkInfo network);
  void onNodeMenuStateChanged(bool open);
  void onNetworkMenuStateChanged(bool open);

  kit::Task<void> prepareConnectionPageData();
  kit::Task<void> switchNodeWhileConnected(ServiceNodeInfo node);
  kit::Task<void> switchNodeByRestart(ServiceNodeInfo node);
  kit::Task<void> switchNetworkWhileConnected(NetworkInfo network);
  kit::Task<void> switchSelectionWhileConnected(std::function<kit::Task<void>()> select, bool preserveSession);
  kit::Task<void> waitForSwitchReconnectSettled();

 protected:
  void init() override;
  void onClose() override;

 private:
  // Runs work that nobody waits for, logging its failure under `what`.
  void detach(kit::Task<void> work, std::string what);

  CommonConnectionConfig config_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool watcherAdded_ = false;
};

}  // namespace connection
