// The detail of one feedback thread: the submission (type, time, text, screenshots,
// log note), the replies folded after two, and the follow-up entry; an error view
// whose text follows the network flag. The host shows the header and asks before a
// delete.
#pragma once

#include <cstdint>

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/feedback/feedback_detail_controller.h"

class QScrollArea;

namespace appui {
class PartSlot;
}

namespace app {

struct CommonFeedbackDetailConfig {
  bool flag = true;  // set by the panel; the detail does not read it
};

// The thread time as "yyyy-MM-dd HH:mm" in local time, else the raw text's first 16 characters.
QString feedbackDetailDateTime(const QString& raw);
// The shown name of a thread's type as the manager sends it; unknown kinds read as a suggestion.
QString feedbackTypeLabel(int64_t wire);
// "1 screenshot", "2 screenshots"; the Chinese text never takes an "s".
QString feedbackAttachmentCountText(int n, bool english);

class CommonFeedbackDetailWidget : public appbase::BaseView<CommonFeedbackDetailController> {
 public:
  CommonFeedbackDetailWidget(QString feedbackId, CommonFeedbackDetailConfig config = {},
                             std::shared_ptr<FeedbackRepository> repository = nullptr, QWidget* parent = nullptr);
  ~CommonFeedbackDetailWidget() override;

  // What the body shows now: the loading indicator, the thread or the error view.
  enum class Face { loading, detail, error };
  Face face() const { return face_; }
  QWidget* body() const;
  bool isEnglishLanguage() const;

  kit::Task<void> previewFiles(std::vector<manager::v25::client::File::Summary> files);

 protected:
  std::shared_ptr<CommonFeedbackDetailController> createController() override;
  void buildContent() override;

 private:
  void rebuildBody();
  QWidget* detailView(const manager::v25::client::Feedback& thread);
  QWidget* infoCard(const manager::v25::client::Feedback& thread);
  QWidget* repliesCard(const manager::v25::client::Feedback& thread);
  QWidget* replyItem(const manager::v25::client::Feedback::Reply& reply);
  QWidget* attachmentRow(const google::protobuf::RepeatedPtrField<manager::v25::client::File::Summary>& files);
  QWidget* followUpCard();
  QWidget* errorView();

  QString feedbackId_;
  CommonFeedbackDetailConfig config_;
  std::shared_ptr<FeedbackRepository> repository_;
  bool built_ = false;
  Face face_ = Face::loading;
  QWidget* focusHolder_ = nullptr;
  appui::PartSlot* bodySlot_ = nullptr;
  appui::PartSlot* repliesSlot_ = nullptr;
  std::vector<kit::Subscription> watches_;
  kit::Subscription networkWatch_;
};

}  // namespace app
