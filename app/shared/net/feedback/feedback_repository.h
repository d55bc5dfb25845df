#pragma once

// What the feedback screens need of the manager: threads, replies, file uploads and
// picture downloads. Every operation yields its value or a FeedbackFailure.

#include "app/kit/future.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/feedback/feedback_draft.h"
#include "app/shared/net/feedback/feedback_failure.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace app {

class FeedbackRepository {
 public:
  virtual ~FeedbackRepository() = default;

  virtual kit::Task<FeedbackResult<std::vector<manager::v25::client::Feedback::List::Summary>>> list() = 0;
  virtual kit::Task<FeedbackResult<manager::v25::client::Feedback>> detail(QString feedbackId) = 0;
  virtual kit::Task<FeedbackResult<FeedbackDone>> deleteFeedback(QString feedbackId) = 0;
  virtual kit::Task<FeedbackResult<FeedbackDone>> submit(FeedbackDraft draft) = 0;
  virtual kit::Task<FeedbackResult<FeedbackDone>> reply(FeedbackDraft draft) = 0;
  // The manager's file id of the uploaded screenshot.
  virtual kit::Task<FeedbackResult<QString>> uploadImage(QString path) = 0;
  virtual kit::Task<FeedbackResult<QString>> uploadFile(QByteArray bytes, QString fileName) = 0;
  // The id of the uploaded log export, or no id when there was nothing to send.
  virtual kit::Task<FeedbackResult<QStringList>> uploadLogFiles(int days) = 0;
  virtual kit::Task<FeedbackResult<QByteArray>> downloadFile(bool compressed, QString fileId, QString moduleId) = 0;
};

}  // namespace app
