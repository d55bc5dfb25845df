/*
 * Drives one feedback thread through its repository and publishes the outcome in observables and
 * UI actions. load() fills feedback and loadState, and the refresh after a follow-up takes the
 * same path. The coroutines that write members after an await share alive_, which the destructor
 * turns false, so that resumed work can tell whether the controller still exists.
 */
#include "app/shared/modules/feedback/feedback_detail_controller.h"

#include "app/shared/modules/feedback/feedback_repository_factory.h"

namespace app {

namespace pb = manager::v25::client;
using appbase::UiActionType;

FeedbackType feedbackTypeFromWire(int64_t wire) {
  if (wire == 1) return FeedbackType::other;
  if (wire == 3) return FeedbackType::fault;
  return FeedbackType::suggestion;
}

CommonFeedbackDetailController::CommonFeedbackDetailController(QString feedbackId,
                                                               std::shared_ptr<FeedbackRepository> repository)
    : feedbackId_(std::move(feedbackId)), repository_(repository ? std::move(repository) : makeFeedbackRepository()) {}

// A suspended coroutine holds its own copy of the pointer, so the flag can still be read after
// this object is gone.
CommonFeedbackDetailController::~CommonFeedbackDetailController() { *alive_ = false; }

void CommonFeedbackDetailController::init() { auto loading = load(); }

kit::Task<void> CommonFeedbackDetailController::load() {
  // Only the newest load writes: an older answer never brings back what a refresh replaced.
  const std::uint64_t generation = ++loadGeneration_;
  loadState.set(LoadState::loading);
  auto alive = alive_;
  std::shared_ptr<FeedbackRepository> repository = repository_;
  if (!repository) {
    loadState.set(LoadState::error);
    co_return;
  }
  auto call = repository->detail(feedbackId_);
  FeedbackResult<pb::Feedback> result = co_await call;
  // alive comes first because loadGeneration_ is itself a member. If a refresh starts during the
  // first load, that load holds 1 while the counter is at 2, and its answer is dropped.
  if (!*alive || generation != loadGeneration_) co_return;
  if (!result.ok()) {
    loadState.set(LoadState::error);
    co_return;
  }
  // The thread goes in before the data state: the detail view shows its error face when it finds
  // data without a thread.
  feedback.update([&](std::optional<pb::Feedback>& held) { held = std::move(result.value()); });
  loadState.set(LoadState::data);
}

void CommonFeedbackDetailController::toggleReplies() { repliesExpanded.set(!repliesExpanded.value()); }

void CommonFeedbackDetailController::openFollowUp() {
  if (!feedback.value()) return;
  emitUiAction(UiActionType::commonNavigate, QStringLiteral("/feedback_followup"), feedbackId_,
               QVariant::fromValue(feedbackTypeFromWire(feedback.value()->type())));
}

kit::Task<void> CommonFeedbackDetailController::refreshAfterFollowUp() {
  repliesExpanded.set(false);
  auto loading = load();
  co_await loading;
}

kit::Task<void> CommonFeedbackDetailController::confirmDelete() {
  // The flag is set before the first await, so a second confirmation during the request ends here
  // and sends nothing.
  if (deleting.value()) co_return;
  deleting.set(true);
  emitUiAction(UiActionType::commonLoading, true);
  auto alive = alive_;
  std::shared_ptr<FeedbackRepository> repository = repository_;
  bool ok = false;
  if (repository) {
    auto call = repository->deleteFeedback(feedbackId_);
    FeedbackResult<FeedbackDone> result = co_await call;
    ok = result.ok();
  }
  if (!*alive) co_return;
  if (ok) {
    emitUiAction(UiActionType::commonShowToast, QStringLiteral("feedbackDeleteSuccess"));
    emitUiAction(UiActionType::feedbackRequestExit);
  } else {
    emitUiAction(UiActionType::commonShowToast, QStringLiteral("feedbackDeleteFailed"), true);
  }
  deleting.set(false);
  emitUiAction(UiActionType::commonLoading, false);
}

kit::Task<FeedbackResult<QByteArray>> CommonFeedbackDetailController::downloadImage(QString fileId, bool compressed) {
  std::shared_ptr<FeedbackRepository> repository = repository_;
  if (!repository) {
    co_return FeedbackApiException{QStringLiteral("grpc not ready for downloadFile")};
  }
  auto call = repository->downloadFile(compressed, std::move(fileId), feedbackId_);
  co_return co_await call;
}

}  // namespace app
