/*
 * Fills protobuf messages for the feedback calls from a draft or from plain ids, and sends nothing
 * itself. No clock is read here: the current time comes in as an argument and serves only when the
 * draft has no export time.
 */
#include "app/shared/net/feedback/feedback_requests.h"

#include "app/shared/net/feedback/feedback_log_window.h"

namespace app {

namespace pb = manager::v25::client;

pb::Feedback::CreateReq buildCreateReq(const FeedbackDraft& draft, const QString& feedbackId, const QDateTime& now,
                                       const QTimeZone& zone) {
  pb::Feedback::CreateReq request;
  request.set_feedbackid(feedbackId.toStdString());
  request.set_type(feedbackTypeWireNumber(draft.type));
  request.set_content(draft.content.trimmed().toStdString());
  for (const QString& id : draft.uploadedImageFileIds()) {
    request.add_files(id.toStdString());
  }
  // Both conditions count. A draft that wants logs but has no uploaded log file gets no loginfo,
  // because mutable_loginfo would make the field present even if nothing were put in it.
  if (draft.attachLogs && !draft.logFileIds.isEmpty()) {
    // A draft sent some time after its logs were exported keeps the window of the export, not of
    // the sending.
    const FeedbackLogWindow window = feedbackLogWindow(draft.logExportedAt.value_or(now), draft.logDays, zone);
    pb::Feedback::Log* log = request.mutable_loginfo();
    log->set_starttime(formatRfc3339WithOffset(window.start).toStdString());
    log->set_endtime(formatRfc3339WithOffset(window.end).toStdString());
    log->set_expiredays(draft.logExpireDays);
    for (const QString& id : draft.logFileIds) {
      log->add_files(id.toStdString());
    }
  }
  return request;
}

pb::File::DownloadReq buildDownloadReq(const QString& accessToken, bool compressed, const QString& fileId,
                                       const QString& moduleId) {
  pb::File::DownloadReq request;
  request.set_accesstoken(accessToken.toStdString());
  request.set_module(pb::File::DownloadReq::MODULE_FEEDBACK);
  request.set_moduleid(moduleId.toStdString());
  request.set_fileid(fileId.toStdString());
  request.set_compressed(compressed);
  return request;
}

QString logUploadFileName(int days) { return QStringLiteral("feedback-logs-%1d.txt").arg(days); }

}  // namespace app
