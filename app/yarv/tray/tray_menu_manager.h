// The tray's menu model: the items for the current sign-in and connection state,
// the refresh that rebuilds them only while the menu is open or about to open
// (bursts of changes share one rebuild), the node lists per network and the
// icon for the display state and the desktop's brightness.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/kit/subscription.h"
#include "app/shared/modules/connection/control/vpn_states.h"
#include "app/yarv/tray/tray_menu_item.h"

namespace connection {
class VpnConnectionController;
class VirtualNetwork;
class NodeLatencyManager;
class NetworkNodeMemoryCache;
}  // namespace connection
namespace orbelan::connection {
class TrafficStatsManager;
}

namespace yarv {

class TrayController;
class TrayManagerUtil;

// Exit's steps: the controller's disconnect, the tunnel plug-in's "stop" when the
// disconnect throws, and the end of the process. Every one is required.
struct TrayExitSteps {
  std::function<kit::Task<bool>()> disconnect;
  std::function<kit::Task<void>()> stopVpn;
  std::function<void(int code)> endProcess;
};

struct TrayMenuDeps {
  connection::VpnConnectionController* controller = nullptr;
  TrayController* tray = nullptr;
  connection::VirtualNetwork* virtualNetwork = nullptr;
  connection::NodeLatencyManager* latency = nullptr;
  orbelan::connection::TrafficStatsManager* traffic = nullptr;
  std::shared_ptr<connection::NetworkNodeMemoryCache> nodeCache;  // unset: the registered one
  // The VPN service's retrying flag; unset: no VPN service, false.
  std::function<bool()> vpnRetrying;
  // The desktop's appearance is dark.
  std::function<bool()> isDark;
  // The asset bundle holds this path.
  std::function<bool(const QString& path)> assetExists;
  // One network's node list, no retries and 5 s; none on failure (with the error).
  // Unset: the registered network-list service.
  std::function<kit::Task<std::pair<std::optional<std::vector<connection::ServiceNodeInfo>>, QString>>(std::string)>
      fetchNodes;
  // The language flag; its changes rebuild after 50 ms.
  kit::Observable<bool>* isChinese = nullptr;
  std::function<void(const QString& level, const QString& tag, const QString& text)> log;
  TrayExitSteps exit;
};

class TrayMenuManager {
 public:
  static constexpr char kNoLoginIcon[] = "packages/shared/assets/images/yarv_logo_no_login.png";
  static constexpr kit::Duration kLanguageDelay{50};

  explicit TrayMenuManager(TrayMenuDeps deps);
  ~TrayMenuManager();
  TrayMenuManager(const TrayMenuManager&) = delete;
  TrayMenuManager& operator=(const TrayMenuManager&) = delete;

  // Takes the snapshot, starts the node-list load and the observers. `util` is
  // the adapter whose state the model reads and to which it pushes rebuilds.
  void init(TrayManagerUtil* util);

  // None when not signed in.
  std::optional<std::vector<TrayMenuItem>> buildMenu() const;
  kit::SharedFuture<void> refreshMenu(bool aboutToShow = false, bool force = false);
  kit::Task<void> updateIcon(std::optional<connection::VpnDisplayState> state = std::nullopt);
  QString getCurrentTrayIconPath(connection::VpnDisplayState state) const;
  static QString getCurrentTrayTitle(connection::VpnDisplayState) { return {}; }
  kit::Task<void> loadNetworkNodeMenuItems();
  kit::Task<void> handleExitApp();
  bool isNetworkNodeSelectionLocked() const;

  // Pieces of the model, open for the tests and the benchmark.
  static QString networkItemKey(const connection::NetworkInfo& network);
  QString iconPathForState(connection::VpnDisplayState state) const;
  QString resolveTrayIconPathForTheme(const QString& path) const;
  int rebuildCount() const { return rebuilds_; }
  uint64_t loadGeneration() const { return loadGeneration_; }
  const std::map<std::string, std::vector<connection::ServiceNodeInfo>>& nodesByNetwork() const {
    return nodesByNetwork_;
  }

  kit::Observable<bool> connectedFlag{false};

 private:
  friend class TrayManagerUtil;
  std::vector<TrayMenuItem> buildLoggedInMenu() const;
  TrayMenuItem buildNetworkSelectionMenu() const;
  TrayMenuItem buildNodeSelectionMenu() const;
  void syncMenuStateSnapshot();
  void scheduleDrain();
  static kit::Task<void> drain(TrayMenuManager* self, std::shared_ptr<bool> alive);
  void setupListeners();
  void fire(kit::Task<void> task);
  void log(const QString& level, const QString& tag, const QString& text) const;

  TrayMenuDeps deps_;
  TrayManagerUtil* util_ = nullptr;
  std::vector<connection::NetworkInfo> networks_;
  std::vector<connection::ServiceNodeInfo> nodes_;
  std::map<std::string, std::vector<connection::ServiceNodeInfo>> nodesByNetwork_;
  uint64_t loadGeneration_ = 0;
  bool refreshPending_ = false;
  bool forcePending_ = false;
  bool drainScheduled_ = false;
  std::optional<kit::Completer<void>> pendingCompletion_;
  std::optional<QString> lastLoggedIconPath_;
  int rebuilds_ = 0;
  std::vector<kit::Subscription> subscriptions_;
  kit::Timer languageTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace yarv
