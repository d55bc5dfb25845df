/*
 * Runs GrpcFeedbackRepository end to end against the test manager: uploads, submit, reply, list,
 * detail, delete and download. The fixture signs in and joins first, a test then scripts the
 * manager's answers, calls the repository and compares both the result and the recorded requests.
 * Session checks are on, so calls must carry a valid access token, and an expired one leads
 * through a refresh and a second attempt. Limits, log reading and the time zone come from the
 * services struct, which a test fills before it first asks for the repository.
 */
#include "app/shared/net/feedback/grpc_feedback_repository.h"

#include "app/kit/locator.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/net/errors/failure_mapping.h"
#include "app/shared/net/feedback/upload_frames.h"
#include "tests/app/shared/net/feedback/manager_fixture.h"

#include <QFile>

namespace app {
namespace {

namespace pb = manager::v25::client;
using common::UploadItem;
using common::UploadStatus;
using testmanager::Reply;
using testmanager::StreamStep;

pb::File::Id fileId(const std::string& id) {
  pb::File::Id answer;
  answer.set_id(id);
  return answer;
}

// The i * 13 part alone repeats every 256 bytes, and 262,144 is a multiple of 256, so full chunks
// would be identical and a swap would go unnoticed. Adding i / 509 shifts the pattern along the
// file, so chunks differ.
QByteArray patterned(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
  return bytes;
}

// The frames the manager received: the metadata frame and the chunk sizes.
struct ReceivedUpload {
  pb::File::Metadata metadata;
  // Set again at each metadata frame, so a second one later in the stream turns it back to false.
  bool metadataFirst = false;
  std::vector<size_t> chunkSizes;
  std::string content;
};

// Rebuilds an upload from the recorded frames. A frame without metadata counts as a chunk even
// when it is empty, so a needless empty chunk would show up in chunkSizes as a 0.
ReceivedUpload received(const testmanager::RecordedCall& call) {
  ReceivedUpload upload;
  for (size_t i = 0; i < call.requests.size(); ++i) {
    const auto frame = call.request<pb::File>(i);
    if (frame.has_metadata()) {
      upload.metadataFirst = i == 0;
      upload.metadata = frame.metadata();
    } else {
      upload.chunkSizes.push_back(frame.chunk().size());
      upload.content += frame.chunk();
    }
  }
  return upload;
}

// The repository under test sits on the client of the base fixture, with a stored session and a
// joined channel before each test body runs.
class GrpcFeedbackRepositoryTest : public testing::ManagerFixture {
 protected:
  void SetUp() override {
    manager.setSessionChecks(true);
    signIn();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // channel. The calls are cleared last, so the counts in the tests start after sign-in and
    // join.
    ASSERT_TRUE(join());
    manager.clearCalls();
  }

  // Built at the first use, not in SetUp, so that a test can change services beforehand. Later
  // calls return the same object.
  GrpcFeedbackRepository& repository() {
    if (!repo) repo = std::make_unique<GrpcFeedbackRepository>(*client, services);
    return *repo;
  }

  // The file is closed when the QFile goes out of scope, so its content is written out before the
  // path is used.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = files.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  // The text the call layer gives a call that failed this way.
  static QString callLayerText(grpc::StatusCode code, const std::string& envelopeCode, const char* apiName) {
    // The expected text comes from the same mapFailure the call layer uses, fed with the error
    // envelope as JSON. The tests thus check that the text is passed on, without fixing its
    // wording.
    const testmanager::ErrorEnvelope envelope{envelopeCode, {}, std::nullopt, std::nullopt};
    return neterrors::mapFailure(
               neterrors::CallFailure::grpc(code, QString::fromStdString(envelope.toJson())),
               QString::fromLatin1(apiName), {})
        .message;
  }

  // Reads the storage at every call, so after a refresh it returns the new token; a test that
  // needs the old one must save it first.
  std::string token() const { return UserLoginStorage::getAccessToken().toStdString(); }

  FeedbackRepositoryServices services;
  // As a member of the derived fixture it is destroyed before the base destructor shuts down the
  // client it was given.
  std::unique_ptr<GrpcFeedbackRepository> repo;
  QTemporaryDir files;
};

TEST_F(GrpcFeedbackRepositoryTest, ScreenshotIsStreamedAsMetadataThenChunks) {
  manager.on("UploadFile").reply(Reply::answer(fileId("img-1")));
  const QByteArray bytes = patterned(600'000);
  // The name has non-ASCII characters and a space, and must reach the metadata unchanged and
  // without its directory.
  const QString path = writeFile(QStringLiteral("截图 1.png"), bytes);

  auto result = await(repository().uploadImage(path));
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->ok()) << failureText(result->failure()).toStdString();
  EXPECT_EQ(result->value(), "img-1");

  ASSERT_EQ(manager.callCount("UploadFile"), 1u);
  const auto call = manager.calls("UploadFile").front();
  EXPECT_TRUE(call.requestComplete);
  EXPECT_EQ(call.authorization(), std::optional<std::string>(token()));
  ASSERT_TRUE(call.timeoutAtArrival());
  EXPECT_GT(*call.timeoutAtArrival(), std::chrono::seconds(25));
  EXPECT_LE(*call.timeoutAtArrival(), std::chrono::seconds(31));
  const ReceivedUpload upload = received(call);
  EXPECT_TRUE(upload.metadataFirst);
  EXPECT_EQ(upload.metadata.filename(), "截图 1.png");
  EXPECT_EQ(upload.metadata.md5(), md5Hex(bytes).toStdString());
  // 600,000 bytes are two full chunks of 262,144 and a rest of 75,712.
  EXPECT_EQ(upload.chunkSizes, (std::vector<size_t>{262'144, 262'144, 75'712}));
  EXPECT_EQ(upload.content, bytes.toStdString());
}

TEST_F(GrpcFeedbackRepositoryTest, EmptyContentSendsTheMetadataFrameOnly) {
  manager.on("UploadFile").reply(Reply::answer(fileId("empty-1")));
  auto result = await(repository().uploadFile(QByteArray(), QStringLiteral("empty.txt")));
  ASSERT_TRUE(result && result->ok());
  EXPECT_EQ(result->value(), "empty-1");
  const auto call = manager.calls("UploadFile").front();
  // No chunk follows the metadata, not even an empty one; the md5 is the well-known one of zero
  // bytes.
  ASSERT_EQ(call.requests.size(), 1u);
  EXPECT_EQ(call.request<pb::File>(0).metadata().md5(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(call.request<pb::File>(0).metadata().filename(), "empty.txt");
}

TEST_F(GrpcFeedbackRepositoryTest, UploadFailures) {
  struct Case {
    const char* name;
    Reply reply;
    QString message;
  };
  // The first case answers after one frame, while most of the 1,000,000 bytes are still to be
  // sent; the result must carry the manager's status and not a generic write failure. The last two
  // end without an error status but yield no usable id, which is a failure with a fixed text.
  const std::vector<Case> cases = {
      {"manager ends the stream early",
       Reply::afterFrames(1, Reply::error(grpc::StatusCode::RESOURCE_EXHAUSTED, "shared.file.size_exceeded")),
       callLayerText(grpc::StatusCode::RESOURCE_EXHAUSTED, "shared.file.size_exceeded", "uploadFile")},
      {"refused after the last frame", Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.file.md5_mismatch"),
       callLayerText(grpc::StatusCode::INVALID_ARGUMENT, "shared.file.md5_mismatch", "uploadFile")},
      {"no answer", Reply::status(grpc::StatusCode::OK), QStringLiteral("upload file failed")},
      {"answer without id", Reply::answer(fileId("")), QStringLiteral("upload file failed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts and recorded calls both start afresh, so the count of 1 below belongs to this case
    // alone.
    manager.resetScripts();
    manager.clearCalls();
    manager.on("UploadFile").reply(c.reply);
    auto result = await(repository().uploadFile(patterned(1'000'000), QStringLiteral("big.bin")));
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->apiException());
    // Guards the comparison that follows: two empty texts would also be equal.
    EXPECT_FALSE(c.message.isEmpty());
    EXPECT_EQ(result->apiException()->message, c.message);
    EXPECT_EQ(manager.callCount("UploadFile"), 1u);  // an upload is not sent twice
  }
}

TEST_F(GrpcFeedbackRepositoryTest, RetryAfterATokenRefreshStreamsAgainWithTheNewToken) {
  manager.on("UploadFile").reply(Reply::answer(fileId("img-9")));
  const std::string oldToken = token();
  // The stored token stays in place but the manager no longer accepts it, so the first upload is
  // refused and the client has to refresh.
  manager.sessions().expireAccess(oldToken);
  const QByteArray bytes = patterned(300'000);
  auto result = await(repository().uploadFile(bytes, QStringLiteral("retry.png")));
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->ok()) << failureText(result->failure()).toStdString();
  EXPECT_EQ(result->value(), "img-9");

  const auto calls = manager.calls("UploadFile");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].authorization(), std::optional<std::string>(oldToken));
  EXPECT_NE(token(), oldToken);
  EXPECT_EQ(calls[1].authorization(), std::optional<std::string>(token()));
  // The second attempt has to start over with the metadata and send all 300,000 bytes, 262,144 +
  // 37,856, whatever the first attempt had already streamed.
  const ReceivedUpload retried = received(calls[1]);
  EXPECT_TRUE(retried.metadataFirst);
  EXPECT_EQ(retried.chunkSizes, (std::vector<size_t>{262'144, 37'856}));
  EXPECT_EQ(retried.content, bytes.toStdString());
}

TEST_F(GrpcFeedbackRepositoryTest, ScreenshotAboveTheManagersLimitIsRefusedWithoutACall) {
  // Must be set before the first repository() call, which builds the repository from these
  // services.
  services.maxFileSize = [] { return qint64{1000}; };
  manager.on("UploadFile").reply(Reply::answer(fileId("img-2")));
  auto refused = await(repository().uploadImage(writeFile(QStringLiteral("over.png"), patterned(1001))));
  ASSERT_TRUE(refused && refused->apiException());
  EXPECT_EQ(refused->apiException()->message, "image too large (limit 1000 bytes)");
  EXPECT_EQ(manager.callCount("UploadFile"), 0u);

  // The limit itself is allowed: 1001 bytes were refused, 1000 go through. The call count moves
  // from 0 to 1 and stays there for the missing file below, which fails as a file system error
  // before any call.
  auto exact = await(repository().uploadImage(writeFile(QStringLiteral("exact.png"), patterned(1000))));
  ASSERT_TRUE(exact && exact->ok());
  EXPECT_EQ(manager.callCount("UploadFile"), 1u);

  auto missing = await(repository().uploadImage(files.filePath(QStringLiteral("gone.png"))));
  ASSERT_TRUE(missing && missing->transferError());
  EXPECT_EQ(missing->transferError()->source, FeedbackTransferError::Source::fileSystem);
  EXPECT_EQ(manager.callCount("UploadFile"), 1u);
}

TEST_F(GrpcFeedbackRepositoryTest, LimitComesFromTheManagersConfiguration) {
  manager.on("UploadFile").reply(Reply::answer(fileId("img-3")));
  const QString path = writeFile(QStringLiteral("shot.png"), patterned(2048));
  // The limit is looked up for each upload: the same repository refuses 2048 bytes at a limit of
  // 2047, then accepts them after the value changes.
  auto config = kit::Locator::instance().put(std::make_shared<ManagerConfig>());
  config->maxFileSize.set(2047);
  auto refused = await(repository().uploadImage(path));
  ASSERT_TRUE(refused && refused->apiException());
  EXPECT_EQ(refused->apiException()->message, "image too large (limit 2047 bytes)");

  config->maxFileSize.set(0);  // not given: 5 MiB
  auto uploaded = await(repository().uploadImage(path));
  EXPECT_TRUE(uploaded && uploaded->ok());
  EXPECT_EQ(manager.callCount("UploadFile"), 1u);
  // The locator is shared by the whole process, so the configuration is taken out again to keep it
  // away from other tests.
  kit::Locator::instance().remove<ManagerConfig>({}, true);
}

TEST_F(GrpcFeedbackRepositoryTest, LogExportUpload) {
  std::optional<QString> exported;
  std::vector<int> asked;
  // Captures by reference, so the test can change exported between uploads although the repository
  // is already built, and asked collects the day counts.
  services.readRecentLogs = [&](int days) -> kit::Task<std::optional<QString>> {
    asked.push_back(days);
    // The text is passed as a parameter because a coroutine keeps its parameters in its own frame;
    // captures would live in the temporary lambda, which is gone before the task finishes.
    return [](std::optional<QString> text) -> kit::Task<std::optional<QString>> { co_return text; }(exported);
  };
  manager.on("UploadFile").reply(Reply::answer(fileId("log-1")));

  // Blank logs are a success with no ids, while a missing value, tested after the loop, is a file
  // system error. Neither makes a call.
  for (const std::optional<QString>& blank : {std::optional<QString>(""), std::optional<QString>(" \n\t ")}) {
    exported = blank;
    auto nothing = await(repository().uploadLogFiles(3));
    ASSERT_TRUE(nothing && nothing->ok());
    EXPECT_TRUE(nothing->value().isEmpty());
  }
  exported.reset();
  auto unreadable = await(repository().uploadLogFiles(3));
  ASSERT_TRUE(unreadable && unreadable->transferError());
  EXPECT_EQ(unreadable->transferError()->source, FeedbackTransferError::Source::fileSystem);
  EXPECT_EQ(manager.callCount("UploadFile"), 0u);

  exported = QStringLiteral("Orbelan feedback log export\nrange_start=2025-03-01T00:00:00.000\n\n--- yarv-20250301.txt ---\n连接成功\n");
  auto uploaded = await(repository().uploadLogFiles(3));
  ASSERT_TRUE(uploaded && uploaded->ok());
  EXPECT_EQ(uploaded->value(), QStringList{"log-1"});
  // One read for each upload: two blank, one unreadable, one with text.
  EXPECT_EQ(asked, (std::vector<int>{3, 3, 3, 3}));
  const ReceivedUpload upload = received(manager.calls("UploadFile").front());
  EXPECT_EQ(upload.metadata.filename(), "feedback-logs-3d.txt");
  // Content and md5 are both taken from the UTF-8 bytes, which matters as the text has non-ASCII
  // characters.
  EXPECT_EQ(upload.content, exported->toUtf8().toStdString());
  EXPECT_EQ(upload.metadata.md5(), md5Hex(exported->toUtf8()).toStdString());
}

TEST_F(GrpcFeedbackRepositoryTest, SubmitAndReplySendTheDraft) {
  services.zone = QTimeZone("Asia/Shanghai");
  // Submitting takes the current time from the loop's clock, so it is pinned: 01:00 UTC is 09:00
  // on 5 March in Shanghai, and seven days reach back to 28 February.
  loop.clock().setWallTime(QDateTime(QDate(2024, 3, 5), QTime(1, 0), Qt::UTC));
  FeedbackDraft draft;
  draft.type = FeedbackType::fault;
  draft.content = QStringLiteral("  VPN drops  ");
  draft.screenshots = {UploadItem{"/a.png", UploadStatus::success, QStringLiteral("img-1")},
                       UploadItem{"/b.png", UploadStatus::failed, std::nullopt}};
  draft.attachLogs = true;
  draft.logDays = 7;
  draft.logExpireDays = 14;
  draft.logFileIds = {QStringLiteral("log-1")};

  auto submitted = await(repository().submit(draft));
  ASSERT_TRUE(submitted && submitted->ok());
  ASSERT_EQ(manager.callCount("CreateFeedback"), 1u);
  const auto call = manager.calls("CreateFeedback").front();
  EXPECT_EQ(call.authorization(), std::optional<std::string>(token()));
  const auto sent = call.request<pb::Feedback::CreateReq>();
  // The draft has no feedbackId yet, which is sent as an empty id: a new thread and not a reply.
  EXPECT_EQ(sent.feedbackid(), "");
  EXPECT_EQ(sent.type(), 3);
  EXPECT_EQ(sent.content(), "VPN drops");
  ASSERT_EQ(sent.files_size(), 1);
  EXPECT_EQ(sent.files(0), "img-1");
  EXPECT_EQ(sent.loginfo().starttime(), "2024-02-28T00:00:00+08:00");
  EXPECT_EQ(sent.loginfo().endtime(), "2024-03-06T00:00:00+08:00");
  EXPECT_EQ(sent.loginfo().expiredays(), 14);

  // A reply needs its thread: nothing is sent without one.
  for (const std::optional<QString>& missing : {std::optional<QString>(), std::optional<QString>("")}) {
    draft.feedbackId = missing;
    auto refused = await(repository().reply(draft));
    ASSERT_TRUE(refused && refused->apiException());
    EXPECT_EQ(refused->apiException()->toString(), "FeedbackApiException: reply requires feedbackId");
  }
  EXPECT_EQ(manager.callCount("ReplyFeedback"), 0u);

  // The same draft goes out again with a thread id and another type, showing that both are read
  // from the draft at the time of the call.
  draft.feedbackId = QStringLiteral("fb-9");
  draft.type = FeedbackType::other;
  auto replied = await(repository().reply(draft));
  ASSERT_TRUE(replied && replied->ok());
  const auto reply = manager.calls("ReplyFeedback").front().request<pb::Feedback::CreateReq>();
  EXPECT_EQ(reply.feedbackid(), "fb-9");
  EXPECT_EQ(reply.type(), 1);
}

TEST_F(GrpcFeedbackRepositoryTest, ListDetailAndDelete) {
  pb::Feedback::List list;
  for (const char* id : {"fb-2", "fb-1"}) {
    auto* summary = list.add_feedbacks();
    summary->set_id(id);
    // Type 0 is none of the numbers the three feedback types are sent as, yet the entries must
    // still be listed, in the manager's order.
    summary->set_type(0);
  }
  manager.on("ListFeedbacksUnderAccount").reply(Reply::answer(list));
  pb::Feedback thread;
  thread.set_id("fb-2");
  thread.add_replies()->set_content("first");
  thread.add_replies()->set_content("second");
  manager.on("GetFeedbackById").reply(Reply::answer(thread));

  auto listed = await(repository().list());
  ASSERT_TRUE(listed && listed->ok());
  ASSERT_EQ(listed->value().size(), 2u);
  EXPECT_EQ(listed->value()[0].id(), "fb-2");
  EXPECT_EQ(listed->value()[1].id(), "fb-1");

  auto detail = await(repository().detail(QStringLiteral("fb-2")));
  ASSERT_TRUE(detail && detail->ok());
  ASSERT_EQ(detail->value().replies_size(), 2);
  EXPECT_EQ(detail->value().replies(1).content(), "second");
  EXPECT_EQ(manager.calls("GetFeedbackById").front().request<pb::Feedback::Id>().id(), "fb-2");

  auto deleted = await(repository().deleteFeedback(QStringLiteral("fb-1")));
  ASSERT_TRUE(deleted && deleted->ok());
  EXPECT_EQ(manager.calls("DeleteFeedback").front().request<pb::Feedback::Id>().id(), "fb-1");
}

TEST_F(GrpcFeedbackRepositoryTest, FailedCallsCarryTheCallLayersText) {
  for (const char* rpc : {"ListFeedbacksUnderAccount", "GetFeedbackById", "DeleteFeedback", "CreateFeedback"}) {
    manager.on(rpc).reply(Reply::error(grpc::StatusCode::NOT_FOUND, "shared.feedback.not_found"));
  }
  // The name passed in is the call layer's name for the call, which starts in lower case and
  // differs from the RPC name scripted above. The assertion inside returns from the lambda only,
  // so the other calls are still checked.
  const auto expect = [&](const std::optional<FeedbackApiException>& failure, const char* apiName) {
    SCOPED_TRACE(apiName);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, callLayerText(grpc::StatusCode::NOT_FOUND, "shared.feedback.not_found", apiName));
  };
  // The awaited result is a temporary that lives to the end of the statement, long enough for the
  // check to read its exception.
  expect(await(repository().list())->apiException(), "listFeedbacksUnderAccount");
  expect(await(repository().detail("x"))->apiException(), "getFeedbackById");
  expect(await(repository().deleteFeedback("x"))->apiException(), "deleteFeedback");
  expect(await(repository().submit(FeedbackDraft{}))->apiException(), "createFeedback");
}

TEST_F(GrpcFeedbackRepositoryTest, DownloadUsesTheStoredToken) {
  pb::File chunk;
  chunk.set_chunk("png-bytes");
  manager.on("DownloadFile").reply(Reply::stream({StreamStep::frame(chunk)}));
  auto result = await(repository().downloadFile(false, QStringLiteral("file-1"), QStringLiteral("fb-1")));
  ASSERT_TRUE(result && result->ok()) << (result ? failureText(result->failure()).toStdString() : "");
  EXPECT_EQ(result->value(), "png-bytes");
  const auto call = manager.calls("DownloadFile").front();
  EXPECT_EQ(call.authorization(), std::optional<std::string>(token()));
  // The token is sent twice, as call authorization and inside the request, and both must be the
  // stored one.
  EXPECT_EQ(call.request<pb::File::DownloadReq>().accesstoken(), token());
}

}  // namespace
}  // namespace app
