// The passkey panel: a spinner, the error view with retry, the empty view, or the
// saved-passkey hint and one row per passkey with its delete control; the add
// button at the bottom. Deleting asks first.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/passkey/common_passkey_list_controller.h"

class QVBoxLayout;

namespace appui {
class PartSlot;
}

namespace app {

struct CommonPasskeyListConfig {
  bool showTitle = true;
  bool showAddButton = true;
  double spacing = 8.0;
};

class CommonPasskeyListWidget : public appbase::BaseView<CommonPasskeyListController> {
 public:
  explicit CommonPasskeyListWidget(CommonPasskeyListConfig config = {}, CommonPasskeyListServices services = {},
                                   QWidget* parent = nullptr);
  ~CommonPasskeyListWidget() override;

  enum class Face { loading, error, empty, list };
  Face face() const { return face_; }

  void handleShowDialog(const QVariant& payload);

 protected:
  std::shared_ptr<CommonPasskeyListController> createController() override;
  void buildContent() override;

 private:
  void rebuildBody();
  QWidget* buildList();
  QWidget* buildItem(const QString& passkeyId, const QString& name, bool last);
  QWidget* buildEmptyState();
  QWidget* buildAddButton();
  kit::Task<void> confirmAndDelete(QString passkeyId, QString title, QString message);

  CommonPasskeyListConfig config_;
  CommonPasskeyListServices services_;
  bool built_ = false;
  Face face_ = Face::loading;
  appui::PartSlot* bodySlot_ = nullptr;
  std::vector<kit::Subscription> watches_;
  kit::Subscription networkWatch_;
};

}  // namespace app
