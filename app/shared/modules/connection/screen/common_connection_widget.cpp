/*
 * Hosts the card layout and lays a banner strip over its top edge. Building the content creates
 * both children and subscribes to two observables of the VPN controller, the display state and the
 * transaction flag. A change of either one runs the same routine, which drops the current banner
 * and makes the one that fits the values read at that moment. Resizing does nothing until the
 * layout exists.
 */
#include "app/shared/modules/connection/screen/common_connection_widget.h"

#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/screen/card_list_connection_layout.h"
#include "app/shared/modules/connection/screen/connection_banners.h"
#include "app/shared/modules/connection/screen/screen_paint.h"

namespace connection {

CommonConnectionWidget::CommonConnectionWidget(QMargins margins, CommonConnectionConfig config,
                                               QWidget* eventNoticeHost, QWidget* parent)
    : BaseView(parent), margins_(margins), config_(std::move(config)), noticeHost_(eventNoticeHost) {
  screen::installScreenAccessibility();
  screen::setSemantics(this, QStringLiteral("connection.module"), {});
}

CommonConnectionWidget::~CommonConnectionWidget() {
  // The subscriptions go before the controller does.
  watches_.clear();
  // The layout was built from the controller, so it goes here and is not left to QWidget's own
  // child cleanup, which runs only after this class's members are destroyed.
  delete layout_;
  layout_ = nullptr;
}

std::shared_ptr<CommonConnectionController> CommonConnectionWidget::createController() {
  return std::make_shared<CommonConnectionController>(config_);
}

void CommonConnectionWidget::buildContent() {
  // A repeated call changes nothing, so the children and the subscriptions are made once.
  if (layout_ != nullptr) return;
  auto& controller = *this->controller();
  layout_ = new CardListConnectionLayout(controller, margins_, noticeHost_, ConnectionScreenSources::from(controller),
                                         this);
  bannerLayer_ = new QWidget(this);
  bannerLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto& vpn = controller.vpnCtrl();
  watches_.push_back(vpn.vpnDisplayState.listen([this, &vpn](VpnDisplayState s) {
    // The tunnel latency belongs to a running connection only.
    if (!VpnDisplayStateX::isConnectedLike(s)) vpn.clearUdpProbeLatency();
    refreshBanner();
  }));
  watches_.push_back(vpn.isConnectionTransactionInProgress.listen([this](bool) { refreshBanner(); }));
  layout_->show();
  bannerLayer_->show();
  refreshBanner();
  // The handler never reads its event, so null will do; this places the new children at the size
  // the widget already has.
  resizeEvent(nullptr);
}

void CommonConnectionWidget::refreshBanner() {
  auto& vpn = controller()->vpnCtrl();
  const auto state = vpn.vpnDisplayState.value();
  const bool switching = vpn.isConnectionTransactionInProgress.value();
  // A switch outranks the state: while a transaction runs, even an unhealthy tunnel gets the
  // reconnect banner with the switching text.
  const bool visible = switching || state == VpnDisplayState::reconnecting || state == VpnDisplayState::unhealthy;
  delete banner_;
  banner_ = nullptr;
  if (visible) {
    if (switching || state == VpnDisplayState::reconnecting) {
      banner_ = new ReconnectWidget(switching ? std::optional<QString>(appui::translate(
                                                    QStringLiteral("traySwitchingNetworkNode")))
                                              : std::nullopt,
                                    bannerLayer_);
    } else {
      banner_ = new ConnectionUnhealthyWidget(bannerLayer_);
    }
    banner_->setGeometry(0, 0, bannerLayer_->width(), 32);
    banner_->show();
  }
  bannerLayer_->setFixedHeight(visible ? 32 : 0);
  bannerLayer_->raise();
}

void CommonConnectionWidget::resizeEvent(QResizeEvent*) {
  if (layout_ == nullptr) return;
  layout_->setGeometry(rect());
  bannerLayer_->setGeometry(0, 0, width(), bannerLayer_->height());
  if (banner_ != nullptr) banner_->setGeometry(0, 0, width(), 32);
}

}  // namespace connection
