/*
 * Downloads one feedback file through the manager channel and turns each way it can end into a
 * FeedbackResult. The steps depend on their order: the channel must be ready before the stub is
 * fetched, and the request and call context are built before the transfer takes them over. The
 * outcome is then checked for size, then for status, and only after both are the bytes returned.
 */
#include "app/shared/net/feedback/feedback_download.h"

#include "app/shared/common/logging/log_utils.h"
#include "app/shared/net/feedback/feedback_requests.h"
#include "app/shared/net/feedback/file_transfer.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/repository/unary_call.h"

#include <algorithm>

namespace app {

// The constant is a floor, not a cap: a manager limit of 10 MiB gives 64 MiB, and one of 100 MiB
// gives 100 MiB.
qint64 downloadLimit(qint64 managerMaxFileSize) { return std::max(managerMaxFileSize, kLargestDownload); }

QString downloadTooLargeMessage(qint64 limit) {
  return QStringLiteral("download too large (limit %1 bytes)").arg(limit);
}

kit::Task<FeedbackResult<QByteArray>> downloadFeedbackFile(orbelan::net::GrpcClient* client, CallOptions options,
                                                           FeedbackDownload download, qint64 maxBytes,
                                                           kit::CancelToken cancel) {
  auto ready = client->ensureReady();
  const bool isReady = co_await ready;
  if (!isReady) {
    co_return FeedbackApiException{QStringLiteral("grpc not ready for downloadFile")};
  }
  std::shared_ptr<FeedbackStub> stub = client->stub();
  // Readiness doesn't replace this test; a null stub is reported as a client error with code 0.
  if (!stub) {
    co_return FeedbackTransferError{FeedbackTransferError::Source::client, 0,
                                    QStringLiteral("gRPC client has no stub for downloadFile")};
  }
  const QString accessToken = QString::fromStdString(options.authorization.value_or(std::string()));
  auto context = makeClientContext(options);
  auto request = buildDownloadReq(accessToken, download.compressed, download.fileId, download.moduleId);
  DownloadMetadataSeen onMetadata = [](const QString& fileName, const QString& md5) {
    logUtil().info(QStringLiteral("downloadFile metadata fileName=%1 md5=%2").arg(fileName, md5), QStringLiteral("API"));
  };
  auto transfer = downloadFileOnce(std::move(stub), std::move(context), std::move(request), maxBytes,
                                   std::move(onMetadata), std::move(cancel));
  DownloadOutcome outcome = co_await transfer;
  // Tested before the status so that an oversized file is reported as such, whatever status the
  // stopped stream ended with.
  if (outcome.tooLarge) {
    logUtil().error(QStringLiteral("downloadFile stopped: ") + downloadTooLargeMessage(maxBytes),
                    QStringLiteral("API"));
    co_return FeedbackApiException{downloadTooLargeMessage(maxBytes)};
  }
  if (!outcome.status.ok()) {
    co_return FeedbackTransferError{FeedbackTransferError::Source::grpc, static_cast<int>(outcome.status.error_code()),
                                    QString::fromStdString(outcome.status.error_message())};
  }
  // The explicit move is needed because a member of a local isn't moved implicitly on return.
  co_return std::move(outcome.bytes);
}

}  // namespace app
