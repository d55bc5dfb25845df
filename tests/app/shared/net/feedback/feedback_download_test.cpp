/*
 * Drives downloadFeedbackFile through a real gRPC client against the scripted test manager, and
 * checks both the bytes handed back and the request the manager recorded. A test joins the
 * manager, scripts the DownloadFile stream, awaits the download, then reads the recorded calls;
 * the last test leaves out the join on purpose. The fixture's await gives an empty optional when
 * nothing finishes within its time guard, so the tests assert the optional before they look at the
 * result. Failures come in two kinds: transferError for a stream that broke, apiException for a
 * download the client itself refused or stopped.
 */
#include "app/shared/net/feedback/feedback_download.h"

#include "tests/app/shared/net/feedback/manager_fixture.h"

namespace app {
namespace {

namespace pb = manager::v25::client;
using testmanager::Reply;
using testmanager::StreamStep;

StreamStep chunk(const std::string& bytes) {
  pb::File frame;
  frame.set_chunk(bytes);
  return StreamStep::frame(frame);
}

// The md5 goes out exactly as given and need not match the chunks, so a test can send a wrong one.
StreamStep metadata(const std::string& name, const std::string& md5) {
  pb::File frame;
  frame.mutable_metadata()->set_filename(name);
  frame.mutable_metadata()->set_md5(md5);
  return StreamStep::frame(frame);
}

class FeedbackDownloadTest : public testing::ManagerFixture {
 protected:
  // The fixture's client must have joined for this to reach the manager; the token travels in the
  // CallOptions, not in the description of the file.
  std::optional<FeedbackResult<QByteArray>> download(FeedbackDownload what, std::string token = "tok-1") {
    return await(downloadFeedbackFile(client.get(), CallOptions{kDownloadTimeout, token}, what));
  }
};

TEST_F(FeedbackDownloadTest, ChunksAreJoinedInArrivalOrder) {
  ASSERT_TRUE(join());
  const std::string big(700'000, 'q');
  // Two frames here must add nothing to the file: the metadata, whose md5 does not match the
  // content and must not fail the download, and a frame of zero bytes, which parses as a File with
  // no field set. The expected result is just the three chunks, 5 + 700,000 + 5 bytes.
  manager.on("DownloadFile")
      .reply(Reply::stream({metadata("shot.png", "not-checked"), chunk("head-"), StreamStep::frameBytes({}),
                            chunk(big), chunk("-tail")}));
  auto result = download({false, QStringLiteral("file-3"), QStringLiteral("fb-8")});
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->ok()) << failureText(result->failure()).toStdString();
  EXPECT_EQ(result->value().toStdString(), "head-" + big + "-tail");

  ASSERT_TRUE(manager.waitForCalls("DownloadFile", 1));
  const auto call = manager.calls("DownloadFile").front();
  const auto request = call.request<pb::File::DownloadReq>();
  EXPECT_EQ(request.accesstoken(), "tok-1");
  EXPECT_EQ(request.module(), pb::File::DownloadReq::MODULE_FEEDBACK);
  EXPECT_EQ(request.moduleid(), "fb-8");
  EXPECT_EQ(request.fileid(), "file-3");
  EXPECT_FALSE(request.compressed());
  EXPECT_EQ(call.authorization(), std::optional<std::string>("tok-1"));
  ASSERT_TRUE(call.timeoutAtArrival());
  // The deadline is read when the call reaches the manager, after some of it has been used up, so
  // a range is checked and not an exact value.
  EXPECT_GT(*call.timeoutAtArrival(), std::chrono::seconds(55));
  EXPECT_LE(*call.timeoutAtArrival(), std::chrono::seconds(61));  // the wire rounds up
}

TEST_F(FeedbackDownloadTest, EmptyStreamIsAnEmptyFile) {
  ASSERT_TRUE(join());
  // Metadata without a chunk is a complete stream: the result is a success holding no bytes, not a
  // failure.
  manager.on("DownloadFile").reply(Reply::stream({metadata("empty.png", "d41d8cd98f00b204e9800998ecf8427e")}));
  auto result = download({true, QStringLiteral("f"), QStringLiteral("m")}, "");
  ASSERT_TRUE(result && result->ok());
  EXPECT_TRUE(result->value().isEmpty());
  const auto call = manager.calls("DownloadFile").front();
  EXPECT_TRUE(call.request<pb::File::DownloadReq>().compressed());
  EXPECT_EQ(call.authorization(), std::optional<std::string>(""));
}

TEST_F(FeedbackDownloadTest, BrokenStreamsFailWithTheTransportError) {
  ASSERT_TRUE(join());
  struct Case {
    const char* name;
    Reply end;
    grpc::StatusCode code;
    std::string messagePart;
  };
  const std::vector<Case> cases = {
      {"status", Reply::error(grpc::StatusCode::NOT_FOUND, "shared.file.not_found"), grpc::StatusCode::NOT_FOUND,
       "shared.file.not_found"},
      {"dropped connection", Reply::dropConnection(), grpc::StatusCode::UNAVAILABLE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the script of the previous case, so that this case's stream is the one that answers.
    // Recorded calls are counted as a difference from the value taken before the download.
    manager.resetScripts();
    // Two chunks arrive before the stream ends badly. The result must be the error, so a partial
    // file is never passed off as a whole one.
    manager.on("DownloadFile").reply(Reply::stream({chunk("part-1"), chunk("part-2")}, c.end));
    const size_t before = manager.callCount("DownloadFile");
    auto result = download({false, QStringLiteral("f"), QStringLiteral("m")});
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->transferError());
    EXPECT_EQ(result->transferError()->source, FeedbackTransferError::Source::grpc);
    EXPECT_EQ(result->transferError()->grpcCode, static_cast<int>(c.code));
    EXPECT_TRUE(result->transferError()->message.contains(QString::fromStdString(c.messagePart)));
    EXPECT_EQ(manager.callCount("DownloadFile"), before + 1);  // not retried
  }
}

TEST_F(FeedbackDownloadTest, AServerThatKeepsSendingIsStoppedAtTheLimit) {
  ASSERT_TRUE(join());
  // 1 << 20 is 1,048,576 bytes. Sixteen pieces of 65,536 bytes reach it exactly and the 17th is
  // the first to pass it, far ahead of the 400 scripted.
  constexpr qint64 kLimit = 1 << 20;
  const std::string piece(64 * 1024, 'z');
  std::vector<StreamStep> endless;
  for (int i = 0; i < 400; ++i) endless.push_back(chunk(piece));  // 25 MiB
  manager.on("DownloadFile").once(Reply::stream(endless));
  auto over = await(downloadFeedbackFile(client.get(), CallOptions{kDownloadTimeout, "t"},
                                         {false, QStringLiteral("f"), QStringLiteral("m")}, kLimit));
  ASSERT_TRUE(over);
  ASSERT_TRUE(over->apiException());
  EXPECT_EQ(over->apiException()->message, "download too large (limit 1048576 bytes)");

  // A file of exactly the limit is whole.
  manager.on("DownloadFile").once(Reply::stream({chunk(std::string(kLimit - 1, 'a')), chunk("b")}));
  auto exact = await(downloadFeedbackFile(client.get(), CallOptions{kDownloadTimeout, "t"},
                                          {false, QStringLiteral("f"), QStringLiteral("m")}, kLimit));
  ASSERT_TRUE(exact && exact->ok());
  EXPECT_EQ(exact->value().size(), kLimit);

  // A size of 0 and one of 5 MiB both give kLargestDownload, while 100,000,000 is kept as it is.
  EXPECT_EQ(downloadLimit(0), kLargestDownload);
  EXPECT_EQ(downloadLimit(5'242'880), kLargestDownload);
  EXPECT_EQ(downloadLimit(100'000'000), 100'000'000);
}

TEST_F(FeedbackDownloadTest, NoUsableChannelFailsBeforeAnyCall) {
  // Never joined, and no address to restore.
  auto result = download({false, QStringLiteral("f"), QStringLiteral("m")});
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->apiException());
  // Without a channel the failure is an apiException and not a transferError, and the manager's
  // call count shows that nothing was sent.
  EXPECT_EQ(result->apiException()->toString(), "FeedbackApiException: grpc not ready for downloadFile");
  EXPECT_EQ(manager.callCount("DownloadFile"), 0u);
}

}  // namespace
}  // namespace app
