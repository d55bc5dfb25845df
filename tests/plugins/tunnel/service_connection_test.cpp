// The plug-in's connection to the service, against the other end of a socket
// pair: replies in request order, events in between, frames cut anywhere, a
// broken stream ends the connection and every waiting request with it.
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "plugins/tunnel/service_connection.h"
#include "tunnel_service/ipc/frame.h"
#include "tunnel_service/ipc/reply_builders.h"

namespace tunnelplugin {
namespace {

using tunnelsvc::Message;

// Socket notifications need an application object with an event loop. It is created once and never
// deleted, so it serves each test in the program.
void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "service_connection_test";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

// The condition is asked before the loop is pumped: one that already holds returns true with no
// event processed. Otherwise it gives up after five seconds of real time.
bool pumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Dereferences the encoder's optional result unchecked, so pass only messages that can be encoded.
std::vector<std::uint8_t> frameOf(const Message& message) { return *tunnelsvc::encodeFrame(message); }

Message event(const std::string& state) {
  Message m;
  m.type = "stateChanged";
  m.addField("state", state);
  return m;
}

// Replies, events and the closing all append to the one list order_, so a single comparison checks
// their order relative to each other.
class ServiceConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    int fds[2];
    // Non-blocking on both ends: the read loop in serviceReads ends with an error once the socket
    // is empty, where a blocking read would hang the test.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    connection_ = ServiceConnection::open(platform::UniqueFd(fds[0]), 1234);
    service_.reset(fds[1]);
    connection_->setEventHandler([this](const Message& m) { order_.push_back("event " + m.stringField("state")); });
    connection_->setClosedHandler([this] { order_.push_back("closed"); });
  }

  void serviceWrites(const std::vector<std::uint8_t>& bytes) {
    // A failed assertion here leaves only this helper; the calling test runs on.
    ASSERT_EQ(::write(service_.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  // Everything the connection wrote so far.
  std::vector<std::uint8_t> serviceReads() {
    std::vector<std::uint8_t> all;
    pumpUntil([] { return true; });
    std::uint8_t buffer[4096];
    for (ssize_t n; (n = ::read(service_.get(), buffer, sizeof buffer)) > 0;) all.insert(all.end(), buffer, buffer + n);
    return all;
  }

  void ask(const std::string& label, Message request) {
    connection_->send(std::move(request), [this, label](ServiceConnection::Reply reply) {
      // An empty reply means the connection ended before the answer came. A refusal is still a
      // reply: label "state" with ok=0 is noted as "state 0", not as "state lost".
      order_.push_back(label + (reply ? " " + reply->stringField("ok") : " lost"));
    });
  }

  std::shared_ptr<ServiceConnection> connection_;
  platform::UniqueFd service_;
  std::vector<std::string> order_;
};

TEST_F(ServiceConnectionTest, RepliesComeInRequestOrderWithEventsBetweenAndFramesCutAnywhere) {
  Message apply;
  apply.type = "applyConfig";
  apply.addField("generation", "4");
  apply.blob = {1, 2, 3};
  // Copied before the move below, which gives the original away.
  Message expectedApply = apply;
  ask("apply", std::move(apply));
  ask("state", Message{"getState", {}, {}});
  // Both requests went out as frames, in order.
  std::vector<std::uint8_t> written = serviceReads();
  std::vector<std::uint8_t> expected = frameOf(expectedApply);
  auto second = frameOf(Message{"getState", {}, {}});
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(written, expected);

  std::vector<std::uint8_t> stream = frameOf(event("connecting"));
  for (const Message& m : {tunnelsvc::makeOkResponse(), event("connected"), tunnelsvc::makeErrorResponse("x")}) {
    auto f = frameOf(m);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // One byte at a time: a frame split anywhere is put together again.
  for (std::uint8_t byte : stream) {
    serviceWrites({byte});
    pumpUntil([] { return true; });
  }
  ASSERT_TRUE(pumpUntil([&] { return order_.size() == 4; }));
  // The replies are matched to requests by position alone: the first, ok=1, goes to "apply", the
  // second, ok=0, to "state". The events between them use up no waiting request.
  EXPECT_EQ(order_, (std::vector<std::string>{"event connecting", "apply 1", "event connected", "state 0"}));
  EXPECT_TRUE(connection_->isOpen());
}

TEST_F(ServiceConnectionTest, ABrokenStreamEndsTheConnectionAndEveryWaitingRequest) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The first four bytes are the payload length, lowest byte first. {1, 0, 16, 0} is 1 + 16 *
  // 65536 = 1048577, one more than 1 MiB. The undecodable frame has a valid length of 2, but its
  // payload begins with the separator 0x1f, so the type before it is empty.
  const std::vector<Case> cases = {
      {"zero length", {0, 0, 0, 0}},
      {"above the limit", {1, 0, 16, 0}},
      {"undecodable", {2, 0, 0, 0, 0x1f, 'a'}},  // no type
      {"end of stream", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Run again by hand because each case ends its connection and the next needs a new pair. The
    // list is cleared afterwards, as it still holds "late lost" from the case before.
    SetUp();
    order_.clear();
    ask("first", Message{"getState", {}, {}});
    ask("second", Message{"getStats", {}, {}});
    if (c.bytes.empty()) {
      service_.reset();
    } else {
      serviceWrites(c.bytes);
    }
    ASSERT_TRUE(pumpUntil([&] { return !order_.empty() && order_.back() == "closed"; }));
    // Waiting requests are told first, oldest first, and the closed handler runs last.
    EXPECT_EQ(order_, (std::vector<std::string>{"first lost", "second lost", "closed"}));
    EXPECT_FALSE(connection_->isOpen());
    // Later requests are answered at once: there is no service to ask.
    order_.clear();
    ask("late", Message{"getState", {}, {}});
    // Checked without pumping the loop: on a closed connection the callback runs inside send
    // itself.
    EXPECT_EQ(order_, (std::vector<std::string>{"late lost"}));
  }
}

}  // namespace
}  // namespace tunnelplugin
