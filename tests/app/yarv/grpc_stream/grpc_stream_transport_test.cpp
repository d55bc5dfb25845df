// The control stream over real gRPC against the test manager: frames in order,
// a dropped connection reopened on a new connection after the back-off, the
// stream's status as a call failure, a stop that ends the call, and a call whose
// end comes only after the channel was given up.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/yarv/grpc_stream/control_stream_call.h"
#include "app/yarv/grpc_stream/grpc_stream_transport.h"
#include "app/yarv/grpc_stream/resilient_grpc_stream.h"
#include "tests/support/grpc_stream/real_time_pump.h"
#include "tests/support/test_manager/test_manager.h"

using namespace std::chrono_literals;
using yarv::ControlStreamMessage;

namespace {

using Stream = yarv::ResilientGrpcStream<ControlStreamMessage>;

ControlStreamMessage frame(ControlStreamMessage::Action action, int64_t timestamp = 0) {
  ControlStreamMessage m;
  m.set_action(action);
  m.set_timestamp(timestamp);
  return m;
}

class GrpcStreamTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(manager.start(&error)) << error;
    manager.on("ClientConnectTunnel").reply(testmanager::Reply::liveStream());
    yarv::ControlStreamRequest request;
    request.set_accesstoken("token-1");
    request.set_networkid("net-1");
    stream = Stream::make(
        {"net-1", "", "", "wg", true},
        [this]() -> kit::Task<Stream::ChannelPtr> {
          ++channelsMade;
          auto channel = std::make_shared<yarv::GrpcStreamChannel>(manager.channel());
          if (heldEnd) channel->trackCall(heldEnd->future());
          co_return channel;
        },
        [request](Stream::ChannelPtr channel) -> kit::Task<Stream::StreamPtr> {
          co_return yarv::startClientConnectTunnel(std::move(channel), request);
        },
        nullptr, nullptr);
  }

  void TearDown() override {
    if (stream) testsupport::pumpTask(loop, stream->stop());
  }

  // Real answers only; virtual time moves only where a test advances it.
  bool waitReal(const std::function<bool()>& done) { return testsupport::waitReal(loop, done); }

  Stream::Callbacks callbacks() {
    Stream::Callbacks c;
    c.onData = [this](const ControlStreamMessage& m) { received.push_back(m.timestamp()); };
    c.onError = [this](std::exception_ptr e, std::string) -> kit::Task<void> {
      try {
        std::rethrow_exception(e);
      } catch (const yarv::StreamCallError& failure) {
        statusCodes.push_back(failure.failure().statusCode);
      } catch (...) {
        statusCodes.push_back(-1);
      }
      co_return;
    };
    c.onReconnecting = [this](std::exception_ptr) { ++outages; };
    c.onRecovered = [this] { ++recoveries; };
    return c;
  }

  void startStream() { ASSERT_TRUE(testsupport::waitTask(loop, stream->start(callbacks()))); }

  testsupport::VirtualLoop loop;
  testmanager::TestManager manager;
  std::shared_ptr<Stream> stream;
  std::vector<int64_t> received;
  std::vector<int> statusCodes;
  int channelsMade = 0;
  // A call end that only the test completes, tracked on every channel made.
  std::optional<kit::Completer<void>> heldEnd;
  int outages = 0;
  int recoveries = 0;
};

TEST_F(GrpcStreamTransportTest, FramesArriveInOrderAndADroppedConnectionIsReopenedOnANewOne) {
  startStream();
  auto first = manager.openStream("ClientConnectTunnel");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->call().request<yarv::ControlStreamRequest>().accesstoken(), "token-1");
  EXPECT_FALSE(first->call().authorization().has_value());
  EXPECT_FALSE(first->call().deadline.has_value());
  for (int i = 1; i <= 3; ++i) first->send(frame(ControlStreamMessage::ACTION_UPDATE_STATS, i));
  waitReal([&] { return received.size() == 3; });
  EXPECT_EQ(received, (std::vector<int64_t>{1, 2, 3}));

  first->dropConnection();
  ASSERT_TRUE(waitReal([&] { return statusCodes.size() == 1; }));
  loop.advance(2s);  // the back-off
  waitReal([&] { return channelsMade == 2 && manager.callCount("ClientConnectTunnel") == 2; });
  ASSERT_EQ(statusCodes.size(), 1u);
  EXPECT_EQ(statusCodes[0], 14);  // UNAVAILABLE, as a call failure
  EXPECT_EQ(outages, 1);
  auto second = manager.openStream("ClientConnectTunnel", 1);
  ASSERT_TRUE(second);
  second->send(frame(ControlStreamMessage::ACTION_CONNECT, 4));
  waitReal([&] { return received.size() == 4; });
  EXPECT_EQ(recoveries, 1);
}

TEST_F(GrpcStreamTransportTest, AServerErrorIsReportedWithItsStatusAndStopEndsTheCall) {
  startStream();
  auto first = manager.openStream("ClientConnectTunnel");
  ASSERT_TRUE(first);
  first->finish(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.token_revoked");
  waitReal([&] { return !statusCodes.empty(); });
  EXPECT_EQ(statusCodes, std::vector<int>{16});

  loop.advance(2s);  // the back-off
  waitReal([&] { return manager.callCount("ClientConnectTunnel") == 2; });
  auto second = manager.openStream("ClientConnectTunnel", 1);
  ASSERT_TRUE(second);
  ASSERT_TRUE(testsupport::waitTask(loop, stream->stop()));
  waitReal([&] { return second->ended(); });
  EXPECT_TRUE(second->ended());
  stream.reset();
}

TEST_F(GrpcStreamTransportTest, ACallEndArrivingAfterTheGraceLimitFindsTheChannelDropped) {
  heldEnd.emplace();
  startStream();
  auto first = manager.openStream("ClientConnectTunnel");
  ASSERT_TRUE(first);

  bool stopped = false;
  auto stopping = testsupport::markDone(stream->stop(), &stopped);
  ASSERT_TRUE(waitReal([&] { return first->ended(); }));
  testsupport::pumpUntil(loop, [&] { return stopped; });  // the shutdown's grace limit, then terminate
  ASSERT_TRUE(stopped);

  // The late end resumes the abandoned shutdown, which must not touch the freed
  // channel (a sanitizer or valgrind run shows it). Nothing may hold a weak
  // reference to the channel here, or its memory would stay allocated.
  heldEnd->complete();
  loop.drain();
  stream.reset();
}

}  // namespace
