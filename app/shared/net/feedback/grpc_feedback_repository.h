#pragma once

// The feedback repository over the manager. Unary calls and uploads go through the
// call layer (retries, token refresh, call log, error toasts); creating, replying,
// uploading and deleting are marked as calls with an effect, so they are repeated only when
// the request never left. Downloads bypass the call layer: a broken stream is
// reported as the transport reported it.
//
// Not registered in the locator: each feedback controller makes its own.

#include "app/shared/net/feedback/feedback_repository.h"
#include "app/shared/net/repository/base_repository.h"

#include <QTimeZone>

#include <chrono>
#include <functional>
#include <optional>

namespace app {

inline constexpr std::chrono::seconds kUploadTimeout{30};

struct FeedbackRepositoryServices {
  // The manager's attachment limit (GlobalConfig.File.maxFileSize); not positive
  // means 5,242,880 bytes. Unset: the registered ManagerConfig's.
  std::function<qint64()> maxFileSize;
  // The recent log export of `days` days; nothing when a file could not be read.
  // Unset: the application log's export.
  std::function<kit::Task<std::optional<QString>>(int days)> readRecentLogs;
  // The zone of the log window's local midnights.
  QTimeZone zone = QTimeZone::systemTimeZone();
};

class GrpcFeedbackRepository : public BaseRepository, public FeedbackRepository {
 public:
  explicit GrpcFeedbackRepository(orbelan::net::GrpcClient& client, FeedbackRepositoryServices services = {});

  kit::Task<FeedbackResult<std::vector<manager::v25::client::Feedback::List::Summary>>> list() override;
  kit::Task<FeedbackResult<manager::v25::client::Feedback>> detail(QString feedbackId) override;
  kit::Task<FeedbackResult<FeedbackDone>> deleteFeedback(QString feedbackId) override;
  kit::Task<FeedbackResult<FeedbackDone>> submit(FeedbackDraft draft) override;
  kit::Task<FeedbackResult<FeedbackDone>> reply(FeedbackDraft draft) override;
  kit::Task<FeedbackResult<QString>> uploadImage(QString path) override;
  kit::Task<FeedbackResult<QString>> uploadFile(QByteArray bytes, QString fileName) override;
  kit::Task<FeedbackResult<QStringList>> uploadLogFiles(int days) override;
  kit::Task<FeedbackResult<QByteArray>> downloadFile(bool compressed, QString fileId, QString moduleId) override;

 private:
  kit::Task<FeedbackResult<FeedbackDone>> send(FeedbackDraft draft, QString feedbackId, bool isReply);
  qint64 screenshotLimit() const;

  FeedbackRepositoryServices services_;
};

}  // namespace app
