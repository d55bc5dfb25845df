/*
 * Runs client-stream and server-stream calls over real gRPC against a scripted manager and checks
 * how they end. A test first scripts the manager's reply, then starts an upload or download, and
 * pumps Qt events until the call's outcome has arrived. Frames leave through a source that returns
 * nullopt at its end and arrive at a sink whose return value says whether to go on. The checks
 * then look at the outcome's status and frame counts and, for uploads, at the requests the manager
 * recorded.
 */
#include "app/shared/net/streaming/client_stream_call.h"
#include "app/shared/net/streaming/server_stream_call.h"
#include "app/shared/generated/manager_client.grpc.pb.h"

#include "tests/support/kit/virtual_loop.h"
#include "tests/support/test_manager/test_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orbelan::net {
namespace {

using namespace std::chrono_literals;
namespace pb = manager::v25::client;
using testmanager::Reply;
using testmanager::StreamStep;
using testmanager::TestManager;

using Stub = pb::YarvClient::Stub;

// The deadline is a fixed point in time, counted from the creation of the context and not from the
// start of the call. A null authorization adds no metadata at all.
std::shared_ptr<grpc::ClientContext> contextFor(std::chrono::milliseconds timeout, const char* authorization) {
  auto context = std::make_shared<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + timeout);
  if (authorization != nullptr) context->AddMetadata("authorization", authorization);
  return context;
}

pb::File chunkFrame(const std::string& bytes) {
  pb::File frame;
  frame.set_chunk(bytes);
  return frame;
}

pb::File::Id fileId(const std::string& id) {
  pb::File::Id answer;
  answer.set_id(id);
  return answer;
}

// Awaits the task and stores its value in *out, which doubles as the signal the waiting loops
// poll. The pointer must stay valid until the coroutine has finished, so callers declare the
// optional before the runner.
template <typename T>
kit::Task<void> into(kit::Task<T> task, std::optional<T>* out) {
  T value = co_await task;
  out->emplace(std::move(value));
}

// Starts a manager and a stub for each test and wraps both call kinds with defaults. The default
// call deadline of 10 s is below the 20 s that await allows, so a stuck call normally ends with a
// status instead of an empty result.
class StreamCallsTest : public ::testing::Test {
 protected:
  StreamCallsTest() {
    std::string error;
    // Fatal assertions cannot be used in a constructor, so a failed start is recorded and
    // construction goes on.
    EXPECT_TRUE(manager.start(&error)) << error;
    stub = pb::YarvClient::NewStub(manager.channel());
  }

  // gRPC answers come from its threads through the loop; real time, bounded.
  template <typename T>
  std::optional<T> await(kit::Task<T> task) {
    std::optional<T> out;
    // The runner has to be kept in a variable while the loop pumps events; it holds the coroutine
    // that fills out.
    auto runner = into(std::move(task), &out);
    QElapsedTimer guard;
    guard.start();
    while (!out && guard.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    // Empty if the time ran out first, which is why the tests assert the result before they
    // dereference it.
    return out;
  }

  kit::Task<ClientStreamOutcome<pb::File::Id>> upload(FrameSource<pb::File> frames,
                                                      std::chrono::milliseconds timeout = 10s,
                                                      kit::CancelToken cancel = {}) {
    // The starter captures its own copy of the shared pointer, so the stub lives at least as long
    // as the starter does.
    ClientStreamStarter<pb::File, pb::File::Id> starter = [stub = stub](grpc::ClientContext* context,
                                                                       pb::File::Id* response,
                                                                       grpc::ClientWriteReactor<pb::File>* reactor) {
      stub->async()->UploadFile(context, response, reactor);
    };
    return runClientStream<pb::File, pb::File::Id>(std::move(starter), contextFor(timeout, "token-1"),
                                                   std::move(frames), std::move(cancel));
  }

  kit::Task<ServerStreamOutcome> download(FrameSink<pb::File> sink, std::chrono::milliseconds timeout = 10s,
                                          kit::CancelToken cancel = {}) {
    ServerStreamStarter<pb::File::DownloadReq, pb::File> starter =
        [stub = stub](grpc::ClientContext* context, const pb::File::DownloadReq* request,
                      grpc::ClientReadReactor<pb::File>* reactor) {
          stub->async()->DownloadFile(context, request, reactor);
        };
    // Downloads use a fixed file id and send no authorization, unlike uploads, which send
    // "token-1".
    pb::File::DownloadReq request;
    request.set_fileid("file-1");
    return runServerStream<pb::File::DownloadReq, pb::File>(std::move(starter), contextFor(timeout, nullptr),
                                                            request, std::move(sink), std::move(cancel));
  }

  // A source of `count` chunk frames of `size` bytes that counts how often it was pulled.
  FrameSource<pb::File> countedChunks(int count, size_t size, std::shared_ptr<int> pulls) {
    // The counter is shared with the test, which can read it after the source has been moved into
    // the call. It rises before the frame is built, so the first frame is filled with 'b' and the
    // second with 'c'. Pulls past the end return nullopt and are not counted.
    return [count, size, pulls]() -> std::optional<pb::File> {
      if (*pulls >= count) return std::nullopt;
      ++*pulls;
      return chunkFrame(std::string(size, static_cast<char>('a' + *pulls % 26)));
    };
  }

  // Members are destroyed in reverse order: the stub goes first, then the manager, and the loop
  // last.
  testsupport::VirtualLoop loop;
  TestManager manager;
  std::shared_ptr<Stub> stub;
};

TEST_F(StreamCallsTest, ClientStreamSendsEveryFrameInOrderThenGetsTheAnswer) {
  manager.on("UploadFile").reply(Reply::answer(fileId("stored-7")));
  auto pulls = std::make_shared<int>(0);
  auto outcome = await(upload(countedChunks(5, 1000, pulls)));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->status.ok()) << outcome->status.error_message();
  ASSERT_TRUE(outcome->response);
  EXPECT_EQ(outcome->response->id(), "stored-7");
  EXPECT_EQ(outcome->framesSent, 5u);

  // Wait until the manager has recorded the call; front() on an empty list would be undefined.
  ASSERT_TRUE(manager.waitForCalls("UploadFile", 1));
  const auto call = manager.calls("UploadFile").front();
  EXPECT_TRUE(call.requestComplete);
  EXPECT_EQ(call.authorization(), std::optional<std::string>("token-1"));
  ASSERT_EQ(call.requests.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    // Mirrors the source's fill: frame 0 was built with the counter at 1, hence i + 1. Different
    // letters per frame make a swapped order visible.
    EXPECT_EQ(call.request<pb::File>(i).chunk(), std::string(1000, static_cast<char>('a' + (i + 1) % 26)));
  }
}

// The source ends on its first pull, so the call closes its sending side without a frame and must
// still deliver the answer.
TEST_F(StreamCallsTest, ClientStreamWithoutFramesStillCompletes) {
  manager.on("UploadFile").reply(Reply::answer(fileId("empty")));
  auto outcome = await(upload([]() -> std::optional<pb::File> { return std::nullopt; }));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->status.ok());
  ASSERT_TRUE(outcome->response);
  EXPECT_EQ(outcome->response->id(), "empty");
  EXPECT_EQ(outcome->framesSent, 0u);
}

TEST_F(StreamCallsTest, ClientStreamStopsPullingWhenTheServerEndsEarly) {
  manager.on("UploadFile").reply(
      Reply::afterFrames(1, Reply::error(grpc::StatusCode::RESOURCE_EXHAUSTED, "shared.file.size_exceeded")));
  auto pulls = std::make_shared<int>(0);
  // 64 MiB on offer: far more than gRPC's flow-control windows take in.
  auto outcome = await(upload(countedChunks(256, 256 * 1024, pulls)));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_NE(outcome->status.error_message().find("shared.file.size_exceeded"), std::string::npos);
  // With an error status there is no response object, in contrast to an OK status without an
  // answer, which gives an empty one.
  EXPECT_FALSE(outcome->response);
  // Fewer pulls than frames on offer shows that the source was not drained after the server had
  // ended the call.
  EXPECT_LT(*pulls, 256);
}

TEST_F(StreamCallsTest, ClientStreamEndsAtItsDeadlineOrWhenCancelled) {
  manager.on("UploadFile").reply(Reply::hang());
  auto pulls = std::make_shared<int>(0);
  // The manager never answers, so only the 300 ms deadline can end this call.
  auto late = await(upload(countedChunks(2, 10, pulls), 300ms));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);

  kit::CancelSource cancel;
  auto cancelled = upload(countedChunks(2, 10, std::make_shared<int>(0)), 10s, cancel.token());
  // The cancellation is queued on the loop and runs once await pumps it, while the call is still
  // waiting for its answer. The long deadline rules out a timeout as the cause.
  kit::post([&cancel] { cancel.cancel(); });
  auto outcome = await(std::move(cancelled));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status.error_code(), grpc::StatusCode::CANCELLED);
}

// gRPC's callback API reports a client stream that ended without an answer as an
// empty answer; callers check the fields they need.
TEST_F(StreamCallsTest, ClientStreamEndedWithoutAnAnswerReadsAsAnEmptyAnswer) {
  manager.on("UploadFile").reply(Reply::status(grpc::StatusCode::OK));
  auto outcome = await(upload(countedChunks(1, 10, std::make_shared<int>(0))));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->status.ok());
  ASSERT_TRUE(outcome->response);
  EXPECT_EQ(outcome->response->id(), "");
}

TEST_F(StreamCallsTest, ServerStreamDeliversFramesInOrderUntilTheEnd) {
  // Includes an empty chunk, which must still count as a frame, and one of 300000 bytes, which
  // must arrive whole.
  const std::vector<std::string> parts = {"alpha", "", std::string(300000, 'z'), "omega"};
  std::vector<StreamStep> steps;
  for (const auto& part : parts) steps.push_back(StreamStep::frame(chunkFrame(part)));
  manager.on("DownloadFile").reply(Reply::stream(steps));

  std::vector<std::string> seen;
  auto outcome = await(download([&seen](pb::File& frame) {
    seen.push_back(frame.chunk());
    return true;
  }));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->status.ok()) << outcome->status.error_message();
  EXPECT_EQ(outcome->framesReceived, parts.size());
  EXPECT_FALSE(outcome->stoppedByReader);
  EXPECT_EQ(seen, parts);
}

TEST_F(StreamCallsTest, ServerStreamEndings) {
  // The stream ends once the reader took both frames: frames that arrived but were
  // not read yet may be dropped by gRPC when the call fails.
  struct Case {
    const char* name;
    std::function<void(testmanager::OpenStream&)> end;
    grpc::StatusCode expected;
  };
  const std::vector<Case> cases = {
      {"error after two frames",
       [](testmanager::OpenStream& stream) { stream.finish(grpc::StatusCode::NOT_FOUND, "shared.file.not_found"); },
       grpc::StatusCode::NOT_FOUND},
      {"connection dropped", [](testmanager::OpenStream& stream) { stream.dropConnection(); },
       grpc::StatusCode::UNAVAILABLE},
  };
  // Keeps counting across the cases: the second one opens stream 1, even though the scripts are
  // reset in between.
  size_t opened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager.resetScripts();
    manager.on("DownloadFile")
        .once(Reply::liveStream({StreamStep::frame(chunkFrame("one")), StreamStep::frame(chunkFrame("two"))}));
    std::vector<std::string> seen;
    std::optional<ServerStreamOutcome> outcome;
    // await is not used here because the test has to act in the middle of the call: take two
    // frames, end the stream, then wait for the outcome.
    auto runner = into(download([&seen](pb::File& frame) {
                         seen.push_back(frame.chunk());
                         return true;
                       }),
                       &outcome);
    auto stream = manager.openStream("DownloadFile", opened++);
    ASSERT_TRUE(stream);
    QElapsedTimer guard;
    guard.start();
    while (seen.size() < 2 && guard.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    // Fatal, since ending the stream before both frames were read would make the frame count below
    // uncertain.
    ASSERT_EQ(seen, (std::vector<std::string>{"one", "two"}));
    c.end(*stream);
    // Gives the wait for the outcome its own 20 s, whatever the frames took.
    guard.restart();
    while (!outcome && guard.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status.error_code(), c.expected) << outcome->status.error_message();
    EXPECT_EQ(outcome->framesReceived, 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  }
}

TEST_F(StreamCallsTest, ServerStreamStopsWhenTheReaderOrTheCallerSaysSo) {
  // One frame, then the stream stays open.
  manager.on("DownloadFile").reply(Reply::stream({StreamStep::frame(chunkFrame("first"))}, Reply::hang()));
  int seen = 0;
  auto stopped = await(download([&seen](pb::File&) {
    ++seen;
    // Returning false ends the call from the client side. It is reported as CANCELLED with
    // stoppedByReader set, and the frame that led to it was still seen.
    return false;
  }));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(stopped->stoppedByReader);
  EXPECT_EQ(seen, 1);

  kit::CancelSource cancel;
  // Both halves share the counter, and the loop below waits for it to leave zero.
  seen = 0;
  auto running = download(
      [&](pb::File&) {
        ++seen;
        return true;
      },
      10s, cancel.token());
  // Nothing has awaited the download yet; it makes progress from the event loop alone. Cancelling
  // only after a frame has been seen makes sure that the stream is running.
  QElapsedTimer guard;
  guard.start();
  while (seen == 0 && guard.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  cancel.cancel();
  auto outcome = await(std::move(running));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status.error_code(), grpc::StatusCode::CANCELLED);
  // The flag is also set when the caller's token stops the stream, though this sink returned true.
  EXPECT_TRUE(outcome->stoppedByReader);
  EXPECT_EQ(seen, 1);
}

TEST_F(StreamCallsTest, ServerStreamDeadline) {
  manager.on("DownloadFile").reply(Reply::stream({StreamStep::frame(chunkFrame("first"))}, Reply::hang()));
  auto outcome = await(download([](pb::File&) { return true; }, 300ms));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  // A frame delivered before the deadline still counts in the outcome of the failed call.
  EXPECT_EQ(outcome->framesReceived, 1u);
}

}  // namespace
}  // namespace orbelan::net
