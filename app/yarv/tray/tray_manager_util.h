// The tray adapter: turns the menu model into the facility's rows (with the
// status header first), sets icon and menu, and acts on the facility's reports:
// icon clicks, the menu's opening and closing with latency watching, row clicks
// with their debounce, the network or node switch started from the menu, exit.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/subscription.h"
#include "app/shared/modules/connection/control/vpn_states.h"
#include "app/yarv/tray/tray_facility.h"
#include "app/yarv/tray/tray_menu_item.h"

namespace connection {
class VpnConnectionController;
}

namespace yarv {

class TrayMenuManager;

// The status header's values for one state.
struct TrayStatusPayload {
  QString title;
  QString titleTone;  // "normal" or "error"
  bool switchVisible = false;
  bool switchOn = false;
  bool switchEnabled = false;
  QString traffic;
  QString latency;
};

// Awaited steps of the controller and of the shell; the defaults are the
// controller's own and leave the shell's unset.
struct TrayActions {
  std::function<kit::Task<bool>()> userConnect;
  std::function<kit::Task<bool>()> userDisconnect;
  std::function<kit::Task<void>(connection::NetworkInfo, bool awaitNodeList)> changeNetwork;
  std::function<void(const connection::ServiceNodeInfo&)> changeNode;
  std::function<kit::Task<void>(std::string networkId)> getServiceNodeList;
  std::function<kit::Task<void>()> waitForConnectCooldown;
  std::function<kit::Task<std::optional<bool>>(bool autoSelect, std::string networkId, std::string nodeId,
                                               std::optional<std::string> userGroup, bool isNetworkSwitch)>
      switchInPlace;
  std::function<kit::Task<void>(std::string reason)> refreshIfStale;
  // true only for a real "yes".
  std::function<kit::Task<bool>(QString message, QString confirmText, QString cancelText)> confirm;
  std::function<void()> showAndActivateWindow;
  std::function<void(const QString& text)> errorToast;
  // Wall clock in ms since the epoch (the debounce).
  std::function<qint64()> nowMs;
};

class TrayManagerUtil {
 public:
  static constexpr qint64 kDebounceMs = 299;
  static constexpr char kWatcher[] = "tray_menu";

  TrayManagerUtil(TrayMenuManager& menu, TrayFacility& facility, TrayActions actions = {});
  ~TrayManagerUtil();
  TrayManagerUtil(const TrayManagerUtil&) = delete;
  TrayManagerUtil& operator=(const TrayManagerUtil&) = delete;

  void init(const QString& iconPath, const std::optional<std::vector<TrayMenuItem>>& items);
  void setOnMenuItemClick(std::function<void(const QString& key)> callback) { onMenuItemClick_ = std::move(callback); }

  kit::Task<void> showTemporaryStatusHeaderState(connection::VpnDisplayState state);
  kit::Task<void> clearTemporaryStatusHeaderState();
  // What the header shows in place of the controller's state; none normally.
  std::optional<connection::VpnDisplayState> temporaryStatusHeaderState() const { return temporaryStatusHeaderState_; }
  kit::Task<void> refreshMenuAfterAction();
  kit::Task<void> popUpContextMenu();
  void handleContextMenuDidClose();
  void forwardMenuClick(const QString& key);
  void handleCheckboxMenuItemClick(const TrayRow& row);
  kit::Task<void> selectNetworkNode(TrayNetworkNodeTarget target, bool isNetwork);
  bool isSelectionLockedNow() const;

  // Conversion.
  kit::Task<void> updateMenu(std::optional<std::vector<TrayMenuItem>> items);
  void updateContextMenu(const std::optional<std::vector<TrayMenuItem>>& items);
  std::vector<TrayRow> convertToMenu(const std::vector<TrayMenuItem>& items, bool topLevel);
  std::vector<TrayRow> buildDesktopStatusItems();
  TrayStatusPayload buildStatusPayload() const;
  QString buildStatusTraffic() const;
  QString buildStatusLatency() const;
  void updateIcon(const QString& path);
  QString displayNetworkName(const std::vector<connection::NetworkInfo>& visible) const;
  QString displayNodeName() const;
  bool shouldDisplayAutoSelection(connection::VpnDisplayState state) const;

  connection::VpnDisplayState statusHeaderDisplayState() const;
  bool isSwitchingNetworkNode() const;
  static bool isNetworkNodeSelectionLocked(bool actionLock, bool cooldown, connection::VpnDisplayState state,
                                           bool switching);

  std::optional<std::string> networkNodeSwitchTargetNetworkId() const;
  std::optional<std::string> networkNodeSwitchTargetNetworkUserGroup() const;
  std::optional<std::string> networkNodeSwitchTargetNodeId() const;

  bool isMenuOpen() const { return isMenuOpen_; }
  bool isSwitching() const { return isSwitching_; }
  const std::optional<TrayNetworkNodeTarget>& pendingSwitchTarget() const { return pendingSwitchTarget_; }
  const std::map<QString, TrayNetworkNodeTarget>& targetsByKey() const { return targetsByKey_; }
  // Where the space headers' icons live ("<exe folder>/<asset folder>/"); tests set it.
  void setAssetRoot(QString root) { assetRoot_ = std::move(root); }

 private:
  kit::Task<void> endTransaction(bool connectedLike);
  void fire(kit::Task<void> task);
  connection::VpnConnectionController& controller() const;

  TrayMenuManager& menu_;
  TrayFacility& facility_;
  TrayActions actions_;
  qint64 lastClickAtMs_ = 0;
  QString lastClickKey_;
  std::optional<connection::VpnDisplayState> temporaryStatusHeaderState_;
  bool isSwitching_ = false;
  // The held action began while nothing was connected: a connect whose pre-checks are still running.
  bool connectActionPending_ = false;
  kit::Subscription actionLockWatch_;
  std::optional<TrayNetworkNodeTarget> pendingSwitchTarget_;
  uint64_t selectionGeneration_ = 0;
  bool isConfirmDialogShowing_ = false;
  std::map<QString, TrayNetworkNodeTarget> targetsByKey_;
  std::optional<QString> lastIconPath_;
  bool isMenuOpen_ = false;
  bool watching_ = false;
  int nextRowId_ = 1;
  QString assetRoot_;
  std::function<void(const QString& key)> onMenuItemClick_;
  std::vector<kit::Subscription> subscriptions_;
};

}  // namespace yarv
