/*
 * Runs a real IpcServer on a Unix socket in a temporary folder and checks replies, pushed events,
 * size limits, shutdown and who may own the socket path. The server works in the background, so
 * the tests follow its progress through log lines, counters and replies. A test that posts an
 * event to a client first makes a round trip, since events posted while no client is served are
 * dropped. Shutdown is part of the contract too: stop() ends a connection without reporting the
 * client as gone.
 */
#include "tunnel_service/ipc/server/ipc_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/tunnel_service/ipc_server/ipc_test_client.h"
#include "tests/tunnel_service/ipc_server/log_collector.h"
#include "tunnel_service/ipc/frame.h"
#include "tunnel_service/ipc/reply_builders.h"

namespace tunnelsvc {
namespace {

using namespace std::chrono_literals;
using testsupport::bytesOf;
using testsupport::IpcTestClient;
using testsupport::makeMessage;

// Returns the request's type and "seq", so a test can match each reply to its request. A request
// without "seq" gets an empty one back.
Message echoHandler(const Message& request) {
  Message reply = makeOkResponse();
  reply.addField("type", request.type);
  reply.addField("seq", request.stringField("seq"));
  return reply;
}

class IpcServerTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("svc.sock"); }

  IpcServerOptions options() const {
    IpcServerOptions o;
    o.socketPath = path();
    // Root, or this test's own user when the tests do not run as root.
    o.allowPeer = [](const platform::PeerCredentials& p) { return p.uid == 0 || p.uid == ::getuid(); };
    return o;
  }

  // The callback is set before start(), so no client can come and go unnoticed. A failed ASSERT in
  // here leaves only this helper; the test body still runs on.
  void startServer(IpcRequestHandler handler = echoHandler) {
    server_ = std::make_unique<IpcServer>(std::move(handler), logs_.sink(), options());
    server_->setClientGoneCallback([this] { ++gone_; });
    ASSERT_TRUE(server_->start());
  }

  testsupport::TempFolder dir_;
  testsupport::LogCollector logs_;
  std::atomic<int> gone_{0};
  // Declared last and so destroyed first: the server's callback and log sink use gone_ and logs_,
  // which must outlive it.
  std::unique_ptr<IpcServer> server_;
};

TEST_F(IpcServerTest, RepliesComeBackInRequestOrderEvenWhenRequestsArriveTogether) {
  startServer();
  IpcTestClient client(path());
  ASSERT_TRUE(client.connected());
  std::vector<std::uint8_t> burst;
  for (int i = 0; i < 50; ++i) {
    auto payload = makeMessage("getState", {{"seq", std::to_string(i)}}).encode();
    auto header = encodeFrameLength(static_cast<std::uint32_t>(payload.size()));
    // All 50 frames go into one buffer, so a single read on the server side may return many of
    // them, or end in the middle of one. It has to keep the remainder for the next request.
    burst.insert(burst.end(), header.begin(), header.end());
    burst.insert(burst.end(), payload.begin(), payload.end());
  }
  ASSERT_TRUE(client.sendRaw(burst));
  for (int i = 0; i < 50; ++i) {
    auto reply = client.readMessage();
    ASSERT_TRUE(reply) << "reply " << i;
    EXPECT_EQ(reply->type, "response");
    EXPECT_EQ(reply->stringField("seq"), std::to_string(i));
  }
  EXPECT_TRUE(logs_.contains("ipc: client connected"));
}

TEST_F(IpcServerTest, MalformedPayloadGetsIpcMalformedAndTheConnectionStays) {
  startServer();
  IpcTestClient client(path());
  ASSERT_TRUE(client.connected());
  // Each of these travels in a well-formed frame, so the server still knows where the next frame
  // starts and can go on after the error reply.
  const std::vector<std::string> malformed = {
      std::string("\x1f" "state=1"),           // no type
      std::string("getState\x1f\x1f" "a=1"),   // empty token
      std::string("getState\x1f" "novalue"),   // token without "="
  };
  for (const auto& payload : malformed) {
    ASSERT_TRUE(client.sendFrame(bytesOf(payload)));
    auto reply = client.readMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, makeErrorResponse("ipcMalformed"));
  }
  ASSERT_TRUE(client.sendMessage(makeMessage("getState", {{"seq", "7"}})));
  auto reply = client.readMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->stringField("seq"), "7");
  EXPECT_EQ(gone_.load(), 0);
}

// A payload with an empty type does not decode, so the server has to fill in "response" before it
// sends such a reply.
TEST_F(IpcServerTest, HandlerReplyWithoutTypeIsSentAsResponse) {
  startServer([](const Message&) {
    Message reply;
    reply.addField("ok", "1");
    return reply;
  });
  IpcTestClient client(path());
  ASSERT_TRUE(client.sendMessage(makeMessage("getStats")));
  auto reply = client.readMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, "response");
  EXPECT_EQ(reply->stringField("ok"), "1");
}

TEST_F(IpcServerTest, BadFrameLengthDropsTheClientAndReportsItGone) {
  // Zero, one byte over the limit of 1048576, and the largest value the header can hold.
  for (std::uint32_t length : {0u, 1048577u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    gone_ = 0;
    startServer();
    IpcTestClient client(path());
    auto header = encodeFrameLength(length);
    // Only the header is sent. The server has to drop the client on the length alone, without
    // waiting for a payload.
    ASSERT_TRUE(client.sendRaw(std::vector<std::uint8_t>(header.begin(), header.end())));
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(logs_.waitFor("ipc: bad frame length=" + std::to_string(length)));
    EXPECT_TRUE(logs_.waitFor("ipc: client disconnected"));
    // The callback may come slightly after the log line, so the counter gets up to 100 × 10 ms to
    // change.
    for (int i = 0; i < 100 && gone_ == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(gone_.load(), 1);
    // Ends this server before the next round sets gone_ to zero, so that a late callback cannot
    // spoil the count.
    server_.reset();
  }
}

TEST_F(IpcServerTest, FrameOfExactlyOneMebibyteIsAnswered) {
  // Atomic because the handler runs on a server thread while the test waits for the reply.
  std::atomic<size_t> blobSize{0};
  startServer([&](const Message& request) {
    blobSize = request.blob.size();
    return makeOkResponse();
  });
  IpcTestClient client(path());
  std::string head = std::string("applyConfig\x1f" "blob=");
  std::vector<std::uint8_t> payload = bytesOf(head);
  // The padding brings the whole payload, head included, to the limit: the head takes 11 + 1 + 5 =
  // 17 bytes, which leaves 1048559 for the blob.
  payload.resize(kMaxFramePayload, 0xAB);
  ASSERT_TRUE(client.sendFrame(payload));
  auto reply = client.readMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, makeOkResponse());
  EXPECT_EQ(blobSize.load(), kMaxFramePayload - head.size());
}

TEST_F(IpcServerTest, OversizedReplyIsNotWrittenAndDropsTheClient) {
  startServer([](const Message&) {
    Message reply = makeOkResponse();
    // The blob alone is as large as a whole payload may be, so the type and the "ok" field push
    // the reply over the limit.
    reply.blob.assign(kMaxFramePayload, 1);
    return reply;
  });
  IpcTestClient client(path());
  ASSERT_TRUE(client.sendMessage(makeMessage("getState")));
  EXPECT_TRUE(client.waitClosed());
  EXPECT_TRUE(logs_.waitFor("ipc: refuse oversized outbound frame"));
}

TEST_F(IpcServerTest, EventsReachTheConnectedClientBetweenReplies) {
  startServer();
  IpcTestClient client(path());
  // A round trip proves the client is being served before the event is posted.
  ASSERT_TRUE(client.sendMessage(makeMessage("getState")));
  ASSERT_TRUE(client.readMessage());
  server_->postEvent(makeMessage("stateChanged", {{"state", "connecting"}, {"generation", "3"}}));
  auto event = client.readMessage();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, makeMessage("stateChanged", {{"state", "connecting"}, {"generation", "3"}}));
}

TEST_F(IpcServerTest, EventsQueuedBeforeStopStillReachTheClient) {
  startServer();
  IpcTestClient client(path());
  ASSERT_TRUE(client.sendMessage(makeMessage("getState")));
  ASSERT_TRUE(client.readMessage());
  for (int i = 0; i < 10; ++i) {
    server_->postEvent(makeMessage("stateChanged", {{"n", std::to_string(i)}}));
  }
  // The client reads nothing until stop() has returned, so the ten events must be in the socket by
  // then: stop() sends what is queued, in order, before it closes the connection.
  server_->stop();
  for (int i = 0; i < 10; ++i) {
    auto event = client.readMessage(1s);
    ASSERT_TRUE(event) << i << ::testing::PrintToString(logs_.lines());
    EXPECT_EQ(event->stringField("n"), std::to_string(i));
  }
  EXPECT_TRUE(client.waitClosed());
}

TEST_F(IpcServerTest, EventsWithoutClientAreDroppedNotKeptForTheNextClient) {
  startServer();
  server_->postEvent(makeMessage("stateChanged", {{"state", "stopped"}}));
  // Waiting for this line matters: a client that connected earlier could still be in time to
  // receive the event.
  ASSERT_TRUE(logs_.waitFor("ipc: drop event stateChanged (no client)"));
  IpcTestClient client(path());
  ASSERT_TRUE(client.sendMessage(makeMessage("getState", {{"seq", "1"}})));
  auto first = client.readMessage();
  ASSERT_TRUE(first);
  // A kept event would arrive ahead of the reply and show the type "stateChanged" here.
  EXPECT_EQ(first->type, "response");
}

TEST_F(IpcServerTest, QueueKeepsTheNewest64EventsWhileTheClientDoesNotRead) {
  startServer();
  IpcTestClient client(path());
  ASSERT_TRUE(client.sendMessage(makeMessage("getState")));
  ASSERT_TRUE(client.readMessage());
  // One large event fills the socket and blocks the writer on this client.
  Message big = makeMessage("stateChanged");
  // 900 KiB stays under the frame limit of 1024 KiB, so the event is accepted for sending and not
  // refused for its size.
  big.blob.assign(900 * 1024, 7);
  server_->postEvent(big);
  // An empty queue means the writer has taken the large event. Only then does the count below
  // start from zero.
  for (int i = 0; i < 200 && server_->queuedEvents() != 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server_->queuedEvents(), 0u);
  for (int i = 0; i < 100; ++i) {
    server_->postEvent(makeMessage("stateChanged", {{"n", std::to_string(i)}}));
  }
  EXPECT_EQ(server_->queuedEvents(), IpcServer::kMaxQueuedEvents);
  // 100 events went into an empty queue with room for 64, so 100 - 64 = 36 were dropped.
  EXPECT_EQ(server_->droppedEvents(), 36u);
  // Stop must not hang on the blocked write.
  server_->stop();
  EXPECT_TRUE(logs_.contains("ipc: dropped 36 events (client too slow)"));
  EXPECT_EQ(gone_.load(), 0);
}

TEST_F(IpcServerTest, ClientThatLeavesIsReportedGoneOnce) {
  // The callbacks write to the list from a server thread while the test reads it.
  std::mutex seenMutex;
  std::vector<std::string> seen;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(seenMutex);
    seen.push_back(what);
  };
  server_ = std::make_unique<IpcServer>(echoHandler, logs_.sink(), options());
  server_->setClientGoneCallback([&] {
    ++gone_;
    note("gone");
  });
  // A null peer means that no client is being served any more.
  server_->setClientChangedCallback([&](const platform::PeerCredentials* peer) {
    note(peer != nullptr ? "uid " + std::to_string(peer->uid) : "none");
  });
  ASSERT_TRUE(server_->start());
  {
    IpcTestClient client(path());
    ASSERT_TRUE(client.connected());
    // Leaving the scope closes the client. Without this wait it could be gone before the server
    // has taken it on.
    ASSERT_TRUE(logs_.waitFor("ipc: client connected"));
  }
  ASSERT_TRUE(logs_.waitFor("ipc: client disconnected"));
  for (int i = 0; i < 100 && gone_ == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(gone_.load(), 1);
  {
    std::lock_guard lock(seenMutex);
    // The client lives in this process, so the peer's uid is the test's own. Losing a client first
    // clears the current peer and then reports it gone.
    EXPECT_EQ(seen, (std::vector<std::string>{"uid " + std::to_string(::getuid()), "none", "gone"}));
  }
  // The next client is served.
  IpcTestClient next(path());
  ASSERT_TRUE(next.sendMessage(makeMessage("getState", {{"seq", "2"}})));
  auto reply = next.readMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->stringField("seq"), "2");
  server_.reset();  // before the callbacks' locals go
}

TEST_F(IpcServerTest, StopWhileServingEndsTheReadWithoutClientGone) {
  startServer();
  IpcTestClient client(path());
  // From here the server waits for a request that never comes, and stop() has to break that wait.
  ASSERT_TRUE(logs_.waitFor("ipc: client connected"));
  server_->stop();
  // Checked without waiting: the line must be there once stop() has returned.
  EXPECT_TRUE(logs_.contains("ipc: client disconnected"));
  EXPECT_TRUE(client.waitClosed());
  EXPECT_EQ(gone_.load(), 0);
}

TEST_F(IpcServerTest, StopWhileWaitingLogsNothingAndRemovesTheSocket) {
  startServer();
  server_->stop();
  EXPECT_TRUE(logs_.lines().empty());
  EXPECT_EQ(gone_.load(), 0);
  struct stat st{};
  // lstat fails because stop() has removed the socket file.
  EXPECT_NE(::lstat(path().c_str(), &st), 0);
  server_->stop();  // a second stop does nothing
}

TEST_F(IpcServerTest, SecondClientWaitsUntilTheFirstIsDone) {
  startServer();
  IpcTestClient first(path());
  ASSERT_TRUE(logs_.waitFor("ipc: client connected"));
  IpcTestClient second(path());
  ASSERT_TRUE(second.connected());  // queued by the kernel, not served
  ASSERT_TRUE(second.sendMessage(makeMessage("getState", {{"seq", "b"}})));
  // The request already lies in the second connection's buffer. Silence for 200 ms shows that it
  // is not being served, and the same request is answered once the first client closes.
  EXPECT_FALSE(second.readMessage(200ms));
  first.close();
  auto reply = second.readMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->stringField("seq"), "b");
}

TEST_F(IpcServerTest, EndpointIsExclusive) {
  startServer();
  // The rival uses the same path while the first server runs. Its failed start must leave the
  // socket file and the running server as they were.
  IpcServer rival(echoHandler, logs_.sink(), options());
  EXPECT_FALSE(rival.start());
  EXPECT_TRUE(logs_.contains("ipc: start failed: another server already serves " + path()));
  // The first server still answers.
  IpcTestClient client(path());
  ASSERT_TRUE(client.sendMessage(makeMessage("getState", {{"seq", "1"}})));
  EXPECT_TRUE(client.readMessage());
}

TEST_F(IpcServerTest, LiveListenerWithoutTheLockIsNotTakenOver) {
  // Some other process listens on the path.
  platform::UniqueFd other(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zeroed and at most sizeof - 1 bytes are copied, so the path stays terminated.
  std::strncpy(addr.sun_path, path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(other.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening is enough for connections to succeed, even though nobody accepts them. This is what
  // sets a live socket apart from the stale one in the next test.
  ASSERT_EQ(::listen(other.get(), 1), 0);
  IpcServer server(echoHandler, logs_.sink(), options());
  EXPECT_FALSE(server.start());
  struct stat st{};
  EXPECT_EQ(::lstat(path().c_str(), &st), 0);  // left in place
}

TEST_F(IpcServerTest, StaleSocketIsReplacedAndOtherFilesAreLeftAlone) {
  {
    // A dead server's socket file: bound, then closed without removal.
    platform::UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path().c_str(), sizeof addr.sun_path - 1);
    // Closing a bound Unix socket leaves its file behind, and connecting to it is then refused.
    ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  startServer();
  IpcTestClient client(path());
  ASSERT_TRUE(client.sendMessage(makeMessage("getState", {{"seq", "1"}})));
  EXPECT_TRUE(client.readMessage());
  // Stopping the server removes its socket, which frees the path for an ordinary file.
  server_.reset();

  std::ofstream(path()) << "not a socket";
  IpcServer server(echoHandler, logs_.sink(), options());
  EXPECT_FALSE(server.start());
  std::ifstream kept(path());
  std::string text;
  std::getline(kept, text);
  // The unchanged text shows that the file was neither removed nor truncated.
  EXPECT_EQ(text, "not a socket");
}

TEST_F(IpcServerTest, MissingFolderIsCreatedPrivateAndSocketIsGroupOnly) {
  std::string folder = dir_.file("run");
  IpcServerOptions o = options();
  o.socketPath = folder + "/svc.sock";
  IpcServer server(echoHandler, logs_.sink(), o);
  ASSERT_TRUE(server.start());
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type and keeps all permission bits. 0750 lets the group enter the
  // folder and shuts others out.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(::lstat(o.socketPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Connecting needs write permission on the socket file, so 0660 limits it to owner and group.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(IpcServerTest, EnvironmentChoosesTheDefaultPath) {
  std::string custom = dir_.file("env.sock");
  ::setenv(platform::kTunnelSocketEnv, custom.c_str(), 1);
  // The variable is unset before the path is checked, so the constructor must have read it
  // already. Unsetting it also keeps it from reaching later tests.
  IpcServer server(echoHandler, logs_.sink());
  ::unsetenv(platform::kTunnelSocketEnv);
  EXPECT_EQ(server.socketPath(), custom);
}

}  // namespace
}  // namespace tunnelsvc
