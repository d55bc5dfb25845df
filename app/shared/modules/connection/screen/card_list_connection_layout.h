// The connection screen's cards: the network and node selector cards, the
// connection overview while connected, and the round button near the bottom edge.
// Each piece listens to what it shows and updates itself; the menu flags belong to
// the page controller.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/kit/subscription.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/screen/selector_card.h"
#include "app/shared/modules/connection/tunnel_config/manager_messages.h"

class QVBoxLayout;

namespace kit {
class ClockAnimation;
}

namespace orbelan::connection {
class TrafficStatsManager;
}

namespace connection {

class AnimatedVPNButton;
class CommonConnectionController;
class ConnectionOverviewCard;
class NodeLatencyManager;
class VirtualNetwork;
class VpnConnectionController;

// What the screen reads, resolved once from the page controller's configuration.
struct ConnectionScreenSources {
  VpnConnectionController* vpn = nullptr;
  VirtualNetwork* network = nullptr;
  orbelan::connection::TrafficStatsManager* traffic = nullptr;
  NodeLatencyManager* latency = nullptr;
  ConnectionLog log;
  std::function<int64_t()> connectedAtMs;

  static ConnectionScreenSources from(CommonConnectionController& controller);
};

class CardListConnectionLayout final : public QWidget {
 public:
  CardListConnectionLayout(CommonConnectionController& controller, QMargins margins, QWidget* eventNoticeHost,
                           ConnectionScreenSources sources, QWidget* parent = nullptr);
  ~CardListConnectionLayout() override;

  void closeMenus();
  void closeConnectionOverview();
  bool isSelectionLocked() const;
  bool hasAvailableNetwork() const;
  bool isConnectedLayout() const;
  bool isBannerVisible() const;
  bool isButtonLocked() const;
  std::optional<QString> autoConnectedNodeDisplayName() const;

  // The disabled-tap handler of the button: a log line and, unless locked, a toast.
  void onDisabledTap();

  ConnectionSelectorCard* networkCard() const { return networkCard_; }
  ConnectionSelectorCard* nodeCard() const { return nodeCard_; }
  bool nodeCardPresent() const;
  ConnectionOverviewCard* overview() const { return overview_; }
  bool overviewPresent() const;
  // Null while no button is shown.
  AnimatedVPNButton* button() const { return button_; }
  bool buttonPressable() const { return pressable_; }
  // The offset the button heads for, and the one it is drawn at on its way there.
  int buttonOffset() const { return buttonOffset_; }
  int shownButtonOffset() const;
  const kit::ClockAnimation& offsetAnimation() const { return *offsetAnimation_; }
  int bottomReserve() const { return bottomReserve_; }

  SelectorCardProps networkCardProps();
  SelectorCardProps nodeCardProps();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refreshNetworkCard();
  void refreshNodeCard();
  void refreshChrome();
  void refreshButton();
  void placeButton();
  // The room an open menu's card may take: the column less everything else in it.
  void updateCardLimits();
  std::vector<SelectorMenuEntry> networkMenuItems(const std::vector<NetworkInfo>& visible,
                                                  const std::optional<NetworkInfo>& shown);
  std::vector<SelectorMenuEntry> nodeMenuItems(const std::vector<ServiceNodeInfo>& sorted,
                                               const ServiceNodeInfo& selected,
                                               const std::optional<NetworkInfo>& network);
  std::vector<NetworkInfo> networkList() const;

  CommonConnectionController& controller_;
  ConnectionScreenSources sources_;
  QMargins margins_;
  QWidget* content_ = nullptr;
  QPointer<QWidget> noticeHost_;
  QWidget* bannerSpacer_ = nullptr;
  ConnectionSelectorCard* networkCard_ = nullptr;
  QWidget* nodeSection_ = nullptr;
  ConnectionSelectorCard* nodeCard_ = nullptr;
  QWidget* overviewGap_ = nullptr;
  ConnectionOverviewCard* overview_ = nullptr;
  QWidget* reserve_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  AnimatedVPNButton* button_ = nullptr;
  kit::ClockAnimation* offsetAnimation_ = nullptr;
  bool pressable_ = false;
  int buttonOffset_ = 64;
  int bottomReserve_ = 0;
  std::vector<kit::Subscription> watches_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace connection
