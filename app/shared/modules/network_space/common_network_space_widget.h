// The network-space screen: one card per category (the system card only with
// system spaces), the expanded category's spaces as rows, or the entry that
// creates the personal space. Taps go to the controller; the hand-over address it
// posts is opened in the browser here.
#pragma once

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>

#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/network_space/common_network_space_controller.h"

class QVBoxLayout;

namespace common {
class TapArea;
}

namespace app {

// A row's title: the name as it is, except a system space without a name.
QString resolveNetworkSpaceItemTitle(NetworkSpaceCategory category, const QString& spaceName, const QString& systemText);

class CommonNetworkSpaceWidget : public appbase::BaseView<CommonNetworkSpaceController> {
 public:
  static constexpr int kRowHeight = 56;
  static constexpr int kMaxRowArea = 308;

  explicit CommonNetworkSpaceWidget(QWidget* parent = nullptr);
  ~CommonNetworkSpaceWidget() override;
  // The colour under the cards, for the page that hosts the screen to fill its sides with.
  static QColor pageColor();

  // The id trimmed, every character but ASCII letters, digits, "_" and "-" as "-";
  // "unknown" when nothing is left.
  static QString semanticSegment(const QString& spaceId);
  static QString categorySegment(NetworkSpaceCategory category);

  common::TapArea* categoryHeader(NetworkSpaceCategory category) const;
  // The scrolling area of the expanded category's rows, or null.
  QWidget* rowArea() const { return rowArea_; }

  void didChangeAppLifecycleState(Qt::ApplicationState state);
  void handleOpenExternalUrl(const QVariant& data1);

 protected:
  std::shared_ptr<CommonNetworkSpaceController> createController() override;
  void buildContent() override;

 private:
  void rebuildCards();
  QWidget* buildCategoryCard(NetworkSpaceCategory category);
  QWidget* buildExpandedContent(NetworkSpaceCategory category,
                                const std::vector<CommonNetworkSpaceController::Space>& list);
  QWidget* buildCreateItem();
  QWidget* buildSpaceItem(NetworkSpaceCategory category, const CommonNetworkSpaceController::Space& space);
  bool isCurrentRoute() const;

  bool wired_ = false;
  QVBoxLayout* column_ = nullptr;
  QPointer<QWidget> cards_;
  QPointer<QWidget> rowArea_;
  std::map<NetworkSpaceCategory, QPointer<common::TapArea>> headers_;
  std::vector<kit::Subscription> workers_;
  QMetaObject::Connection lifecycle_;
};

}  // namespace app
