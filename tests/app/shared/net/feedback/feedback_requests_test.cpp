/*
 * Checks the messages built from a feedback draft or a download's parameters, without any network.
 * buildCreateReq cleans the content, picks the usable screenshots and adds log info when the draft
 * calls for it; the current time and the zone are passed in, so the log window can be compared
 * with fixed text.
 */
#include "app/shared/net/feedback/feedback_requests.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using common::UploadItem;
using common::UploadStatus;

// Copies the repeated field into a vector, so one comparison covers values, order and length.
std::vector<std::string> strings(const google::protobuf::RepeatedPtrField<std::string>& field) {
  return {field.begin(), field.end()};
}

TEST(FeedbackRequestsTest, TypeNumbers) {
  EXPECT_EQ(feedbackTypeWireNumber(FeedbackType::other), 1);
  EXPECT_EQ(feedbackTypeWireNumber(FeedbackType::suggestion), 2);
  EXPECT_EQ(feedbackTypeWireNumber(FeedbackType::fault), 3);
}

TEST(FeedbackRequestsTest, CreateRequestFromADraft) {
  FeedbackDraft draft;
  draft.type = FeedbackType::other;
  draft.content = QStringLiteral("  连接失败 after resume \n");
  // A screenshot needs both the success status and an id to be sent. The failed one is left out
  // although it still has an id, and /c.png is left out although it succeeded, which leaves f-1
  // and f-5 in draft order.
  draft.screenshots = {
      UploadItem{"/a.png", UploadStatus::success, QStringLiteral("f-1")},
      UploadItem{"/b.png", UploadStatus::failed, QStringLiteral("f-stale")},
      UploadItem{"/c.png", UploadStatus::success, std::nullopt},
      UploadItem{"/d.png", UploadStatus::uploading, std::nullopt},
      UploadItem{"/e.png", UploadStatus::success, QStringLiteral("f-5")},
  };
  const auto request = buildCreateReq(draft, QString(), QDateTime::currentDateTimeUtc());
  EXPECT_EQ(request.feedbackid(), "");
  EXPECT_EQ(request.type(), 1);
  EXPECT_EQ(request.content(), "连接失败 after resume");
  EXPECT_EQ(strings(request.files()), (std::vector<std::string>{"f-1", "f-5"}));
  EXPECT_FALSE(request.has_loginfo());
}

TEST(FeedbackRequestsTest, LogInfoOnlyWithAttachedLogFiles) {
  const QTimeZone shanghai("Asia/Shanghai");
  const QDateTime now(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);
  FeedbackDraft draft;
  draft.attachLogs = true;
  draft.logDays = 3;
  draft.logExpireDays = 30;

  // Asking for logs is not enough: with no uploaded log file the request has no log info.
  EXPECT_FALSE(buildCreateReq(draft, QStringLiteral("t-1"), now, shanghai).has_loginfo());

  draft.logFileIds = {QStringLiteral("log-1"), QStringLiteral("log-2")};
  // 09:00 UTC is 17:00 on 5 March in Shanghai, so three days run from midnight on 3 March to
  // midnight on 6 March.
  const auto request = buildCreateReq(draft, QStringLiteral("t-1"), now, shanghai);
  EXPECT_EQ(request.feedbackid(), "t-1");
  ASSERT_TRUE(request.has_loginfo());
  EXPECT_EQ(request.loginfo().starttime(), "2024-03-03T00:00:00+08:00");
  EXPECT_EQ(request.loginfo().endtime(), "2024-03-06T00:00:00+08:00");
  EXPECT_EQ(request.loginfo().expiredays(), 30);
  EXPECT_EQ(strings(request.loginfo().files()), (std::vector<std::string>{"log-1", "log-2"}));

  // The file ids are still in the draft here; the switch alone must keep them out.
  draft.attachLogs = false;
  EXPECT_FALSE(buildCreateReq(draft, QStringLiteral("t-1"), now, shanghai).has_loginfo());
}

TEST(FeedbackRequestsTest, DownloadRequestAndLogFileName) {
  const auto request = buildDownloadReq(QStringLiteral("tok"), true, QStringLiteral("file-9"), QStringLiteral("fb-2"));
  EXPECT_EQ(request.accesstoken(), "tok");
  EXPECT_EQ(request.module(), manager::v25::client::File::DownloadReq::MODULE_FEEDBACK);
  EXPECT_EQ(request.moduleid(), "fb-2");
  EXPECT_EQ(request.fileid(), "file-9");
  EXPECT_TRUE(request.compressed());
  // The number of days becomes part of the uploaded file's name.
  EXPECT_EQ(logUploadFileName(3), "feedback-logs-3d.txt");
}

}  // namespace
}  // namespace app
