// The "my feedback" list: three filter pills and a body that shows the spinner, the
// error view (its text follows the network flag), the empty view or the cards. Cards
// are made in batches as the list scrolls, so a long history opens at once.
#pragma once

#include <QFrame>
#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/feedback/feedback_list_controller.h"

class QScrollArea;
class QVBoxLayout;

namespace appui {
class PartSlot;
}

namespace app {

class FeedbackTypePill;

// One thread: type and status on top, the content in at most two lines, the date and
// "check" below. Drawn at fixed pixel sizes, whatever the system's text scale.
class FeedbackListCard final : public QFrame {
 public:
  FeedbackListCard(const CommonFeedbackListController::Summary& summary, std::function<void()> onOpen,
                   QWidget* parent = nullptr);

  QString typeText() const { return type_; }
  QString statusText() const { return status_; }
  QString contentText() const { return content_; }
  QString dateText() const { return date_; }
  bool replied() const { return replied_; }
  // The content as drawn: at most two lines, the second cut with an ellipsis.
  QStringList contentLines(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {120, heightForWidth(120)}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString type_;
  QString status_;
  QString content_;
  QString date_;
  QString check_;
  bool replied_ = false;
  std::function<void()> onOpen_;
  // Layout asks for the height often; the text is laid out once per width.
  mutable QHash<int, QStringList> linesByWidth_;
};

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
  // The cards made so far (more are made as the list scrolls).
  std::vector<FeedbackListCard*> cards() const;
  QScrollArea* scrollArea() const { return scroll_; }
  QWidget* body() const;

  static constexpr int kBatch = 100;

 protected:
  std::shared_ptr<CommonFeedbackListController> createController() override;
  void buildContent() override;

 private:
  void rebuildBody();
  QWidget* listView();
  QWidget* errorView();
  QWidget* emptyView();
  void appendBatch();

  CommonFeedbackListConfig config_;
  std::shared_ptr<FeedbackRepository> repository_;
  bool built_ = false;
  Face face_ = Face::loading;
  std::vector<FeedbackTypePill*> pills_;
  appui::PartSlot* bodySlot_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  std::vector<CommonFeedbackListController::Summary> shown_;
  std::size_t made_ = 0;
  std::vector<kit::Subscription> watches_;
  kit::Subscription networkWatch_;
};

}  // namespace app
