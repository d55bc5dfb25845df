// The connection screen, the main panel of the home page: the card layout under a
// banner strip that says when the tunnel is reconnecting, unhealthy or being
// switched. The home page passes its margins and the event-notice host (a slot
// placed above the cards; none until the notices are hosted).
#pragma once

#include <QMargins>
#include <QPointer>

#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/connection/page/common_connection_controller.h"

namespace connection {

class CardListConnectionLayout;

class CommonConnectionWidget final : public appbase::BaseView<CommonConnectionController> {
 public:
  explicit CommonConnectionWidget(QMargins margins = {}, CommonConnectionConfig config = {},
                                  QWidget* eventNoticeHost = nullptr, QWidget* parent = nullptr);
  ~CommonConnectionWidget() override;

  CardListConnectionLayout* cards() const { return layout_; }
  // The banner strip: 32 high while shown, else 0; null child while hidden.
  QWidget* bannerLayer() const { return bannerLayer_; }
  QWidget* banner() const { return banner_; }

 protected:
  std::shared_ptr<CommonConnectionController> createController() override;
  void buildContent() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refreshBanner();

  QMargins margins_;
  CommonConnectionConfig config_;
  QPointer<QWidget> noticeHost_;
  CardListConnectionLayout* layout_ = nullptr;
  QWidget* bannerLayer_ = nullptr;
  QWidget* banner_ = nullptr;
  std::vector<kit::Subscription> watches_;
};

}  // namespace connection
