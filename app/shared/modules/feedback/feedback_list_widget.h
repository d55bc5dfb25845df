// The "my feedback" list: three filter pills and a body that shows the spinner, the
// error view (its text follows the network flag), the empty view or the cards. The
// cards are rows of a list view drawn by a delegate, handed out in batches as the
// list scrolls, so a long history opens at once and scrolls without laying out
// widgets.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/feedback/feedback_list_controller.h"

namespace appui {
class PartSlot;
}

namespace app {

class FeedbackCardListView;
class FeedbackTypePill;

class CommonFeedbackListWidget : public appbase::BaseView<CommonFeedbackListController> {
 public:
  explicit CommonFeedbackListWidget(CommonFeedbackListConfig config = {},
                                    std::shared_ptr<FeedbackRepository> repository = nullptr,
                                    QWidget* parent = nullptr);
  ~CommonFeedbackListWidget() override;

  enum class Face { loading, error, empty, list };
  Face face() const { return face_; }
  const CommonFeedbackListConfig& config() const { return config_; }
  std::vector<FeedbackTypePill*> pills() const { return pills_; }
  // The cards while the list is shown (its model holds the rows handed out so far).
  FeedbackCardListView* cardView() const { return cards_; }
  QWidget* body() const;

  static constexpr int kBatch = 100;

 protected:
  std::shared_ptr<CommonFeedbackListController> createController() override;
  void buildContent() override;

 private:
  void rebuildBody();
  QWidget* listView(std::vector<CommonFeedbackListController::Summary> shown);
  QWidget* errorView();
  QWidget* emptyView();

  CommonFeedbackListConfig config_;
  std::shared_ptr<FeedbackRepository> repository_;
  bool built_ = false;
  Face face_ = Face::loading;
  std::vector<FeedbackTypePill*> pills_;
  appui::PartSlot* bodySlot_ = nullptr;
  FeedbackCardListView* cards_ = nullptr;
  std::vector<kit::Subscription> watches_;
  kit::Subscription networkWatch_;
};

}  // namespace app
