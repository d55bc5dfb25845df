// The controller of the feedback form: a new feedback or a follow-up to a thread.
// It owns the form's state, uploads each screenshot as soon as it is picked (those
// of one pick one after another), uploads the log export on request, validates,
// submits, and asks its host to leave through feedbackRequestExit.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/common/widgets/upload_item.h"
#include "app/shared/net/feedback/feedback_draft.h"
#include "app/shared/net/feedback/feedback_repository.h"

namespace app {

enum class FeedbackFormMode { normal, followup };
enum class FeedbackFormSize { normal };

struct CommonFeedbackSubmitConfig {
  FeedbackFormMode mode = FeedbackFormMode::normal;
  FeedbackFormSize size = FeedbackFormSize::normal;
  double imageTileSize = 96.0;
  double imageSpacing = 16.0;
  bool dialogLayout = true;
  std::optional<QString> followUpFeedbackId;
  std::optional<FeedbackType> followUpType;

  static CommonFeedbackSubmitConfig followUp(QString feedbackId, FeedbackType type);
};

// One picked screenshot with its identity: two picks of one file are two items.
struct PickedScreenshot {
  std::uint64_t id = 0;
  common::UploadItem item;
};

struct FeedbackSubmitServices {
  // Default: a GrpcFeedbackRepository over the registered GrpcClient.
  std::shared_ptr<FeedbackRepository> repository;
  // Default: the registered UserModel's zero-log flag (off without one).
  std::function<bool()> zeroLogEnabled;
  // Default: DeviceService::syncDeviceInfoIfNeededForFeedbackEntry over the locator.
  std::function<void()> syncDeviceInfo;
};

class CommonFeedbackSubmitController : public appbase::BaseController {
 public:
  static constexpr int kMaxImages = 5;

  explicit CommonFeedbackSubmitController(CommonFeedbackSubmitConfig config, FeedbackSubmitServices services = {});
  ~CommonFeedbackSubmitController() override;

  const CommonFeedbackSubmitConfig& config() const { return config_; }
  FeedbackRepository* repository() const { return repository_.get(); }

  kit::Observable<FeedbackType> type{FeedbackType::suggestion};
  kit::Observable<QString> content;
  kit::Observable<QString> contentError;
  kit::ObservableList<PickedScreenshot> images;
  kit::Observable<bool> logEnabled{false};
  kit::Observable<int> logRangeDays{1};
  kit::Observable<int> logExpireDays{7};
  kit::Observable<bool> submitting{false};
  const QStringList& logFileIds() const { return logFileIds_; }
  std::uint64_t logUploadGeneration() const { return logUploadGeneration_; }

  // The items as the image uploader draws them.
  std::vector<common::UploadItem> uploadItems() const;

  bool showLogSection() const;
  bool zeroLogEnabled() const { return zeroLogOn(); }
  bool isDirty() const;

  kit::Task<void> onImagesPicked(QStringList paths);
  kit::Task<void> retryImage(int index);
  void removeImage(int index);
  kit::Task<bool> uploadLogFiles(int range, int expire);
  void cancelLogUpload();
  void closeLog();
  void onContentChanged(const QString& text);
  void onTypeChanged(FeedbackType next);
  bool validate();
  FeedbackDraft buildDraft() const;
  kit::Task<bool> submit();
  void resetToDefault();

 protected:
  void init() override;

 private:
  kit::Task<void> upload(std::uint64_t id, QString path);
  int indexOf(std::uint64_t id) const;
  void setStatus(std::uint64_t id, common::UploadStatus status, std::optional<QString> fileId);
  bool zeroLogOn() const;

  CommonFeedbackSubmitConfig config_;
  FeedbackSubmitServices services_;
  std::shared_ptr<FeedbackRepository> repository_;
  QStringList logFileIds_;
  std::optional<QDateTime> logExportedAt_;
  std::uint64_t logUploadGeneration_ = 0;
  std::uint64_t nextItemId_ = 1;
  // Coroutines still running hold this; the controller's end clears it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
