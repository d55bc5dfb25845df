#pragma once

// The requests of the feedback calls.

#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/feedback/feedback_draft.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace app {

// A submit (empty feedbackId) or a reply. logInfo only when the draft attaches logs
// and has log file ids; its window is taken from the draft's export time, else
// from `now`, in `zone`.
manager::v25::client::Feedback::CreateReq buildCreateReq(const FeedbackDraft& draft, const QString& feedbackId,
                                                         const QDateTime& now,
                                                         const QTimeZone& zone = QTimeZone::systemTimeZone());

// The download of one file of a feedback thread (module MODULE_FEEDBACK).
manager::v25::client::File::DownloadReq buildDownloadReq(const QString& accessToken, bool compressed,
                                                         const QString& fileId, const QString& moduleId);

// "feedback-logs-3d.txt"
QString logUploadFileName(int days);

}  // namespace app
