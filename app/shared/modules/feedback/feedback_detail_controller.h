// The controller of one feedback thread's detail: loads it (the newest load wins),
// folds the replies, asks the host for a follow-up form, deletes the thread once at
// a time, and downloads its screenshots for the preview.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/net/feedback/feedback_repository.h"

namespace app {

enum class LoadState { loading, data, error };

// 1 other, 3 fault, anything else suggestion.
FeedbackType feedbackTypeFromWire(int64_t wire);

class CommonFeedbackDetailController : public appbase::BaseController {
 public:
  // Without a repository: one over the registered manager channel.
  explicit CommonFeedbackDetailController(QString feedbackId, std::shared_ptr<FeedbackRepository> repository = nullptr);
  ~CommonFeedbackDetailController() override;

  const QString& feedbackId() const { return feedbackId_; }

  kit::Observable<LoadState> loadState{LoadState::loading};
  // Written with update(): messages have no equality.
  kit::Observable<std::optional<manager::v25::client::Feedback>> feedback;
  kit::Observable<bool> repliesExpanded{false};
  kit::Observable<bool> deleting{false};

  kit::Task<void> load();
  void toggleReplies();
  void openFollowUp();
  kit::Task<void> refreshAfterFollowUp();
  kit::Task<void> confirmDelete();
  kit::Task<FeedbackResult<QByteArray>> downloadImage(QString fileId, bool compressed = false);

 protected:
  void init() override;

 private:
  QString feedbackId_;
  std::shared_ptr<FeedbackRepository> repository_;
  std::uint64_t loadGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
