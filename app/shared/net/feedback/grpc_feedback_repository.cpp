/*
 * Carries out the feedback operations as coroutines that turn call results into either a value or
 * a failure. Unary operations wrap a method and its request in a repeatable attempt and hand it to
 * apiCall; uploads do the same with a client stream. submit and reply meet in send, while
 * uploadImage and uploadLogFiles first obtain bytes and then meet in uploadFile. Files are
 * uploaded before the draft is sent, since the create request carries only their ids.
 */
#include "app/shared/net/feedback/grpc_feedback_repository.h"

#include "app/kit/clock.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/net/feedback/feedback_download.h"
#include "app/shared/net/feedback/feedback_requests.h"
#include "app/shared/net/feedback/file_transfer.h"
#include "app/shared/net/feedback/screenshot_file.h"
#include "app/shared/net/feedback/upload_frames.h"
#include "app/shared/net/repository/unary_call.h"

namespace app {

namespace pb = manager::v25::client;

namespace {

// The call layer's text when it gave one, else the operation's own.
template <class T>
FeedbackApiException failureOf(const ApiResult<T>& result, const char* fallback) {
  // A message that is present but empty counts as none, so the failure does not end up with a
  // blank text.
  if (result.message && !result.message->isEmpty()) {
    return FeedbackApiException{*result.message};
  }
  return FeedbackApiException{QString::fromLatin1(fallback)};
}

// Each attempt reads the stored token again, so a retry after a refresh uses the new one.
template <class Req, class Resp>
StubCall<Resp> unary(AsyncUnaryMethod<Req, Resp> method, Req request) {
  // The lambda owns the request and passes it on without moving it, so a repeated attempt still
  // finds the full message. The call options are made inside for the same reason: each run gets
  // its own.
  return [method, request = std::move(request)](std::shared_ptr<YarvStub> stub) {
    return callUnary(std::move(stub), method, request, BaseRepository::timeOuteOptions());
  };
}

// One UploadFile attempt, streamed again from the metadata frame.
kit::Task<UnaryOutcome<pb::File::Id>> uploadAttempt(std::shared_ptr<YarvStub> stub, UploadPayload payload) {
  // uploadFileOnce calls through the stub without checking it, so a missing one has to become a
  // failed status here.
  if (!stub) {
    co_return UnaryOutcome<pb::File::Id>::failed(
        grpc::Status(grpc::StatusCode::UNAVAILABLE, "gRPC client is not ready"));
  }
  // A gRPC client context serves a single call, so each attempt makes its own, and the 30 seconds
  // of kUploadTimeout count per attempt, not for all of them together.
  auto context = makeClientContext(BaseRepository::timeOuteOptions(kUploadTimeout));
  auto sending = uploadFileOnce(std::move(stub), std::move(context), std::move(payload));
  orbelan::net::ClientStreamOutcome<pb::File::Id> outcome = co_await sending;
  // With no response an empty Id takes its place; uploadFile recognises that case by the empty id.
  co_return UnaryOutcome<pb::File::Id>{outcome.status, outcome.response.value_or(pb::File::Id())};
}

}  // namespace

GrpcFeedbackRepository::GrpcFeedbackRepository(orbelan::net::GrpcClient& client, FeedbackRepositoryServices services)
    : BaseRepository(client), services_(std::move(services)) {
  // Fills in the services the caller left unset, so the methods below can call both without a
  // check.
  if (!services_.maxFileSize) {
    services_.maxFileSize = [] {
      const ManagerConfig* config = ManagerConfig::instance();
      // Without a registered config this gives 0, which screenshotLimit turns into 5,242,880
      // bytes.
      return config != nullptr ? qint64{config->maxFileSize.value()} : qint64{0};
    };
  }
  if (!services_.readRecentLogs) {
    services_.readRecentLogs = [](int days) { return logUtil().readRecentLogFiles(days); };
  }
}

// Asks the service anew on each use, so a limit that changes during the repository's life applies
// from the next upload or download.
qint64 GrpcFeedbackRepository::screenshotLimit() const {
  return effectiveMaxFileSize(services_.maxFileSize());
}

kit::Task<FeedbackResult<std::vector<pb::Feedback::List::Summary>>> GrpcFeedbackRepository::list() {
  auto call = apiCall<pb::Feedback::List>(unary(&YarvAsync::ListFeedbacksUnderAccount, pb::Empty()),
                                          QStringLiteral("listFeedbacksUnderAccount"));
  ApiResult<pb::Feedback::List> result = co_await call;
  // Success without data is treated as a failure too, because the data is dereferenced below.
  if (!result.isSuccess || !result.data) {
    co_return failureOf(result, "list feedback failed");
  }
  const auto& feedbacks = result.data->feedbacks();
  co_return std::vector<pb::Feedback::List::Summary>(feedbacks.begin(), feedbacks.end());
}

kit::Task<FeedbackResult<pb::Feedback>> GrpcFeedbackRepository::detail(QString feedbackId) {
  pb::Feedback::Id request;
  request.set_id(feedbackId.toStdString());
  auto call = apiCall<pb::Feedback>(unary(&YarvAsync::GetFeedbackById, request), QStringLiteral("getFeedbackById"));
  ApiResult<pb::Feedback> result = co_await call;
  if (!result.isSuccess || !result.data) {
    co_return failureOf(result, "load detail failed");
  }
  co_return std::move(*result.data);
}

kit::Task<FeedbackResult<FeedbackDone>> GrpcFeedbackRepository::deleteFeedback(QString feedbackId) {
  pb::Feedback::Id request;
  request.set_id(feedbackId.toStdString());
  ApiCallOptions options;
  options.repeatHasEffect = true;  // a repeat after the first arrived would report a second delete
  auto call = apiCall<pb::Empty>(unary(&YarvAsync::DeleteFeedback, request), QStringLiteral("deleteFeedback"),
                                 options);
  ApiResult<pb::Empty> result = co_await call;
  // The answer is an empty message, so success alone decides and the data is not looked at.
  if (!result.isSuccess) {
    co_return failureOf(result, "delete feedback failed");
  }
  co_return FeedbackDone{};
}

kit::Task<FeedbackResult<FeedbackDone>> GrpcFeedbackRepository::submit(FeedbackDraft draft) {
  // The empty id makes this a new feedback. A feedbackId set in the draft is not used on this
  // path, as send takes the id from its own argument.
  auto sending = send(std::move(draft), QString(), false);
  co_return co_await sending;
}

kit::Task<FeedbackResult<FeedbackDone>> GrpcFeedbackRepository::reply(FeedbackDraft draft) {
  if (!draft.feedbackId || draft.feedbackId->isEmpty()) {
    co_return FeedbackApiException{QStringLiteral("reply requires feedbackId")};
  }
  // Copied out before the draft is moved in the next call; reading it from the draft within that
  // call would depend on the order in which the arguments are evaluated.
  const QString feedbackId = *draft.feedbackId;
  auto sending = send(std::move(draft), feedbackId, true);
  co_return co_await sending;
}

kit::Task<FeedbackResult<FeedbackDone>> GrpcFeedbackRepository::send(FeedbackDraft draft, QString feedbackId,
                                                                      bool isReply) {
  // Built once, before the first attempt, so a repeat carries the same content and log window even
  // if midnight passes in between. The options share this object, while the attempt works on its
  // own copy.
  auto request = std::make_shared<pb::Feedback::CreateReq>(
      buildCreateReq(draft, feedbackId, kit::processClock().wallNow(), services_.zone));
  ApiCallOptions options;
  options.params = request;
  options.repeatHasEffect = true;
  // Both RPCs take the same request type and return an empty message, so only the method, the
  // call's name and the fallback text differ.
  AsyncUnaryMethod<pb::Feedback::CreateReq, pb::Empty> method = &YarvAsync::CreateFeedback;
  if (isReply) {
    method = &YarvAsync::ReplyFeedback;
  }
  auto call = apiCall<pb::Empty>(
      unary(method, *request),
      isReply ? QStringLiteral("replyFeedback") : QStringLiteral("createFeedback"), options);
  ApiResult<pb::Empty> result = co_await call;
  if (!result.isSuccess) {
    co_return failureOf(result, isReply ? "reply feedback failed" : "submit feedback failed");
  }
  co_return FeedbackDone{};
}

kit::Task<FeedbackResult<QString>> GrpcFeedbackRepository::uploadImage(QString path) {
  // The size limit is enforced here, before any call is made; uploadFile itself does not check the
  // size.
  FeedbackResult<QByteArray> read = readScreenshot(path, screenshotLimit());
  if (!read.ok()) {
    co_return read.failure();
  }
  auto upload = uploadFile(std::move(read.value()), screenshotFileName(path));
  co_return co_await upload;
}

kit::Task<FeedbackResult<QString>> GrpcFeedbackRepository::uploadFile(QByteArray bytes, QString fileName) {
  // The MD5 is computed once here. Attempts copy the payload, but the copies share the bytes, so a
  // retry neither hashes nor duplicates the content.
  UploadPayload payload = UploadPayload::of(std::move(fileName), std::move(bytes));
  StubCall<pb::File::Id> attempt = [payload](std::shared_ptr<YarvStub> stub) {
    return uploadAttempt(std::move(stub), payload);
  };
  ApiCallOptions options;
  options.repeatHasEffect = true;
  auto call = apiCall<pb::File::Id>(std::move(attempt), QStringLiteral("uploadFile"), options);
  ApiResult<pb::File::Id> result = co_await call;
  // gRPC reports an upload that ended without an answer as an empty one: no id, no file.
  if (!result.isSuccess || !result.data || result.data->id().empty()) {
    co_return failureOf(result, "upload file failed");
  }
  co_return QString::fromStdString(result.data->id());
}

kit::Task<FeedbackResult<QStringList>> GrpcFeedbackRepository::uploadLogFiles(int days) {
  auto reading = services_.readRecentLogs(days);
  std::optional<QString> text = co_await reading;
  // No text means the logs could not be read and is a failure. Blank text is a success with no
  // ids, and a draft given that empty list is sent without loginfo.
  if (!text) {
    co_return FeedbackTransferError{FeedbackTransferError::Source::fileSystem, 0,
                                    QStringLiteral("Reading the recent log files failed")};
  }
  if (text->trimmed().isEmpty()) {
    co_return QStringList();
  }
  QByteArray bytes = text->toUtf8();
  text.reset();  // the upload holds the bytes alone
  auto upload = uploadFile(std::move(bytes), logUploadFileName(days));
  FeedbackResult<QString> uploaded = co_await upload;
  if (!uploaded.ok()) {
    co_return uploaded.failure();
  }
  co_return QStringList{uploaded.value()};
}

kit::Task<FeedbackResult<QByteArray>> GrpcFeedbackRepository::downloadFile(bool compressed, QString fileId,
                                                                           QString moduleId) {
  // The download limit is derived from the screenshot limit, read once as the download is set up.
  auto download = downloadFeedbackFile(&client(), timeOuteOptions(kDownloadTimeout),
                                       FeedbackDownload{compressed, std::move(fileId), std::move(moduleId)},
                                       downloadLimit(screenshotLimit()));
  co_return co_await download;
}

}  // namespace app
