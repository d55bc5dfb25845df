/*
 * Keeps the state behind a feedback form and runs its requests as coroutines that may outlive the
 * controller. Each picked screenshot gets an id, and its upload reports back through setStatus()
 * by that id, so list positions may shift while a request runs. Log uploads are guarded by a
 * generation counter instead: starting, cancelling, closing or resetting makes older replies
 * stale. Code that resumes after a request checks the shared alive_ flag before it touches a
 * member. submit() gathers the state through validate() and buildDraft(), and the host hears of
 * toasts, loading and exit through emitUiAction().
 */
#include "app/shared/modules/feedback/feedback_submit_controller.h"

#include <algorithm>

#include "app/kit/clock.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/feedback/feedback_repository_factory.h"
#include "app/shared/net/device/device_service.h"

namespace app {

using appbase::UiActionType;
using common::UploadStatus;

namespace {


// The local pointer lives in the coroutine frame, so the service stays alive until its sync has
// ended.
kit::Task<void> syncFromLocator() {
  std::shared_ptr<DeviceService> service = DeviceService::fromLocator();
  if (!service) co_return;
  auto sync = service->syncDeviceInfoIfNeededForFeedbackEntry();
  co_await sync;
}

}  // namespace

CommonFeedbackSubmitConfig CommonFeedbackSubmitConfig::followUp(QString feedbackId, FeedbackType type) {
  CommonFeedbackSubmitConfig config;
  config.mode = FeedbackFormMode::followup;
  config.followUpFeedbackId = std::move(feedbackId);
  config.followUpType = type;
  return config;
}

CommonFeedbackSubmitController::CommonFeedbackSubmitController(CommonFeedbackSubmitConfig config,
                                                               FeedbackSubmitServices services)
    : config_(std::move(config)), services_(std::move(services)) {
  // An injected repository wins over the factory's. The pointer can still be null: upload() then
  // marks the item failed, and submit() and uploadLogFiles() return false.
  repository_ = services_.repository ? services_.repository : makeFeedbackRepository();
  if (!services_.zeroLogEnabled) {
    services_.zeroLogEnabled = [] {
      const UserModel* model = UserModel::instance();
      return model != nullptr && model->zeroLogEnabled.value();
    };
  }
  if (!services_.syncDeviceInfo) {
    services_.syncDeviceInfo = [] { auto running = syncFromLocator(); };
  }
}

// Running coroutines hold their own copy of the pointer, so the flag outlives the controller and
// tells them to stop.
CommonFeedbackSubmitController::~CommonFeedbackSubmitController() { *alive_ = false; }

void CommonFeedbackSubmitController::init() {
  if (config_.mode == FeedbackFormMode::followup) {
    // A follow-up gets its type here, since onTypeChanged() refuses changes in this mode, and it
    // skips the device sync below.
    if (config_.followUpType) type.set(*config_.followUpType);
    return;
  }
  services_.syncDeviceInfo();
}

bool CommonFeedbackSubmitController::zeroLogOn() const { return services_.zeroLogEnabled(); }

bool CommonFeedbackSubmitController::showLogSection() const {
  return type.value() == FeedbackType::fault && !zeroLogOn();
}

bool CommonFeedbackSubmitController::isDirty() const {
  // The log counts only while its section shows: once the type changes from fault to other, an
  // enabled log no longer makes the form dirty.
  return !content.value().trimmed().isEmpty() || !images.empty() || (showLogSection() && logEnabled.value());
}

std::vector<common::UploadItem> CommonFeedbackSubmitController::uploadItems() const {
  std::vector<common::UploadItem> items;
  items.reserve(images.size());
  for (const PickedScreenshot& picked : images.value()) items.push_back(picked.item);
  return items;
}

int CommonFeedbackSubmitController::indexOf(std::uint64_t id) const {
  const auto& list = images.value();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Passing nullopt as fileId changes the status alone and keeps an id stored before.
void CommonFeedbackSubmitController::setStatus(std::uint64_t id, UploadStatus status, std::optional<QString> fileId) {
  // A removed item is detached: its result counts nowhere.
  if (indexOf(id) < 0) return;
  images.update([&](std::vector<PickedScreenshot>& list) {
    for (PickedScreenshot& picked : list) {
      if (picked.id != id) continue;
      picked.item.status = status;
      if (fileId) picked.item.fileId = std::move(fileId);
    }
  });
}

kit::Task<void> CommonFeedbackSubmitController::onImagesPicked(QStringList paths) {
  // With 3 images held there is room for 2, so a pick of 4 adds its first 2 and drops the rest.
  const int room = kMaxImages - static_cast<int>(images.size());
  if (room <= 0) {
    emitUiAction(UiActionType::commonShowToast, QStringLiteral("feedbackScreenshotLimit"));
    co_return;
  }
  std::vector<PickedScreenshot> added;
  for (const QString& path : paths.mid(0, room)) {
    PickedScreenshot picked;
    // Ids are not reused, not even after resetToDefault(), so a late result can't land on a newer
    // item.
    picked.id = nextItemId_++;
    picked.item.localPath = path;
    picked.item.status = UploadStatus::uploading;
    added.push_back(std::move(picked));
  }
  if (added.empty()) co_return;
  // Copies instead of moving, because the loop below still reads added. The whole pick shows as
  // uploading before its first request starts.
  images.update([&](std::vector<PickedScreenshot>& list) { list.insert(list.end(), added.begin(), added.end()); });
  auto alive = alive_;
  for (const PickedScreenshot& picked : added) {
    if (!*alive) co_return;
    if (indexOf(picked.id) < 0) continue;  // removed while waiting: never sent
    auto uploading = upload(picked.id, picked.item.localPath);
    co_await uploading;
  }
}

// Takes the path by value and holds the repository itself, because the item or the controller may
// go while the request runs. A missing repository and a failed result both end as failed.
kit::Task<void> CommonFeedbackSubmitController::upload(std::uint64_t id, QString path) {
  auto alive = alive_;
  std::shared_ptr<FeedbackRepository> repository = repository_;
  std::optional<QString> fileId;
  if (repository) {
    auto call = repository->uploadImage(path);
    FeedbackResult<QString> result = co_await call;
    if (result.ok()) fileId = result.value();
  }
  if (!*alive) co_return;
  setStatus(id, fileId ? UploadStatus::success : UploadStatus::failed, fileId);
}

kit::Task<void> CommonFeedbackSubmitController::retryImage(int index) {
  if (index < 0 || index >= static_cast<int>(images.size())) co_return;
  // A copy, since the list may change during the upload. The status goes back to uploading first,
  // which makes submit() wait for the retry.
  const PickedScreenshot picked = images.at(static_cast<size_t>(index));
  setStatus(picked.id, UploadStatus::uploading, std::nullopt);
  auto uploading = upload(picked.id, picked.item.localPath);
  co_await uploading;
}

void CommonFeedbackSubmitController::removeImage(int index) {
  if (index < 0) return;
  images.removeAt(static_cast<size_t>(index));
}

kit::Task<bool> CommonFeedbackSubmitController::uploadLogFiles(int range, int expire) {
  if (zeroLogOn()) {
    emitUiAction(UiActionType::commonShowToast, QStringLiteral("feedbackZeroLogBlocked"));
    co_return false;
  }
  // Claims a new generation, so that only the latest request may store its result. If this one
  // holds 3 and cancelLogUpload() moves the counter to 4, the reply finds 4 and is dropped.
  const std::uint64_t generation = ++logUploadGeneration_;
  auto alive = alive_;
  std::shared_ptr<FeedbackRepository> repository = repository_;
  if (!repository) co_return false;
  auto call = repository->uploadLogFiles(range);
  FeedbackResult<QStringList> result = co_await call;
  if (!*alive || logUploadGeneration_ != generation) co_return false;
  if (!result.ok()) co_return false;  // an earlier upload stays attached
  if (result.value().isEmpty()) {
    emitUiAction(UiActionType::commonShowToast, QStringLiteral("feedbackLogEmpty"));
    co_return false;
  }
  // Nothing is stored until the checks above have passed. logEnabled goes last, so its listeners
  // find the range and expiry already set.
  logFileIds_ = result.value();
  logExportedAt_ = kit::processClock().wallNow();
  logRangeDays.set(range);
  logExpireDays.set(expire);
  logEnabled.set(true);
  co_return true;
}

// The request itself runs on; its reply is ignored because the generation no longer matches.
void CommonFeedbackSubmitController::cancelLogUpload() { ++logUploadGeneration_; }

void CommonFeedbackSubmitController::closeLog() {
  ++logUploadGeneration_;
  logFileIds_.clear();
  logExportedAt_.reset();
  logEnabled.set(false);
}

void CommonFeedbackSubmitController::onContentChanged(const QString& text) {
  content.set(text);
  if (!contentError.value().isEmpty() && !text.trimmed().isEmpty()) contentError.set(QString());
}

void CommonFeedbackSubmitController::onTypeChanged(FeedbackType next) {
  if (config_.mode == FeedbackFormMode::followup) return;
  type.set(next);
}

bool CommonFeedbackSubmitController::validate() {
  if (!content.value().trimmed().isEmpty()) return true;
  contentError.set(appui::translate(config_.mode == FeedbackFormMode::followup
                                        ? QStringLiteral("feedbackFollowUpRequired")
                                        : QStringLiteral("feedbackDescriptionRequired")));
  return false;
}

FeedbackDraft CommonFeedbackSubmitController::buildDraft() const {
  FeedbackDraft draft;
  draft.type = type.value();
  draft.content = content.value().trimmed();
  draft.screenshots = uploadItems();
  // The log ids and export time are copied whatever this flag says, so only attachLogs reflects
  // the type, zero-log and the switch.
  draft.attachLogs = showLogSection() && logEnabled.value();
  draft.logDays = logRangeDays.value();
  draft.logExpireDays = logExpireDays.value();
  draft.logFileIds = logFileIds_;
  draft.logExportedAt = logExportedAt_;
  draft.feedbackId = config_.followUpFeedbackId;
  return draft;
}

kit::Task<bool> CommonFeedbackSubmitController::submit() {
  if (!validate()) co_return false;
  const auto& list = images.value();
  auto has = [&](UploadStatus status) {
    return std::any_of(list.begin(), list.end(), [&](const PickedScreenshot& p) { return p.item.status == status; });
  };
  // An uploading item has no result yet, so the user is asked to wait; a failed one has to be
  // retried or removed before the form goes out.
  if (has(UploadStatus::uploading)) {
    emitUiAction(UiActionType::commonShowToast, QStringLiteral("feedbackImageUploadingWait"), true);
    co_return false;
  }
  if (has(UploadStatus::failed)) {
    emitUiAction(UiActionType::commonShowToast, QStringLiteral("feedbackImageHasFailed"), true);
    co_return false;
  }
  submitting.set(true);
  emitUiAction(UiActionType::commonLoading, true);
  const bool followUp = config_.mode == FeedbackFormMode::followup;
  auto alive = alive_;
  std::shared_ptr<FeedbackRepository> repository = repository_;
  bool ok = false;
  if (repository) {
    // The draft is built before the await, so edits made while the request runs don't reach it.
    auto call = followUp ? repository->reply(buildDraft()) : repository->submit(buildDraft());
    FeedbackResult<FeedbackDone> result = co_await call;
    ok = result.ok();
  }
  // The caller still gets the outcome, but no member may be touched once the controller is gone.
  if (!*alive) co_return ok;
  if (ok && followUp) {
    emitUiAction(UiActionType::commonShowToast, QStringLiteral("feedbackFollowUpSuccess"));
    emitUiAction(UiActionType::feedbackRequestExit);
  }
  if (!ok) {
    if (followUp) {
      emitUiAction(UiActionType::commonShowToast, QStringLiteral("feedbackFollowUpFailed"), true,
                   QStringLiteral("feedback.followup.error.toast"));
    } else {
      emitUiAction(UiActionType::commonShowToast, QStringLiteral("feedbackSubmitFailed"), true,
                   QStringLiteral("feedback.submit.error.toast"));
    }
  }
  submitting.set(false);
  emitUiAction(UiActionType::commonLoading, false);
  co_return ok;
}

// Running work is detached too: with the images cleared, setStatus() ignores their uploads, and
// the new generation drops a log upload in progress.
void CommonFeedbackSubmitController::resetToDefault() {
  type.set(FeedbackType::suggestion);
  content.set(QString());
  contentError.set(QString());
  images.clear();
  logEnabled.set(false);
  logRangeDays.set(1);
  logExpireDays.set(7);
  logFileIds_.clear();
  logExportedAt_.reset();
  ++logUploadGeneration_;
}

}  // namespace app
