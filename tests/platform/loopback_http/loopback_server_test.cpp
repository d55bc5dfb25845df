// The loopback server: loopback only, one accepted answer, bounded requests, and a
// close that stops listening.
#include "platform/loopback_http/loopback_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::LoopbackReply;
using platform::LoopbackRequest;

int get(int port, const std::string& path, const std::string& host = "127.0.0.1") {
  httplib::Client client(host, port);
  client.set_connection_timeout(2);
  auto result = client.Get(path);
  return result ? result->status : 0;
}

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

LoopbackReply acceptKey(const LoopbackRequest& request) {
  LoopbackReply reply;
  if (platform::paramValue(request.query, "key") == std::optional<std::string>("right")) {
    reply.status = 200;
    reply.body = "ok";
    reply.accepted = true;
  }
  return reply;
}

TEST(LoopbackServer, OneAcceptedAnswerReachesTheLoopThenNothingListens) {
  QObject context;
  platform::LoopbackServer server;
  std::vector<LoopbackRequest> accepted;
  const auto port = server.start(acceptKey, [&](LoopbackRequest r) { accepted.push_back(std::move(r)); }, &context);
  ASSERT_TRUE(port);
  EXPECT_EQ(get(*port, "/?key=wrong"), 400);
  EXPECT_EQ(get(*port, "/?key=right&x=%20y"), 200);
  EXPECT_EQ(get(*port, "/?key=right"), 400);  // only the first
  pump(50);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(platform::paramValue(accepted[0].query, "x"), std::optional<std::string>(" y"));
  server.close();
  EXPECT_EQ(get(*port, "/?key=right"), 0);
}

TEST(LoopbackServer, TooManyRequestsAreRefusedAndClosedServersPostNothing) {
  QObject context;
  platform::LoopbackServer server;
  int accepted = 0;
  platform::LoopbackLimits limits;
  limits.maxRequests = 3;
  const auto port = server.start(acceptKey, [&](LoopbackRequest) { ++accepted; }, &context, limits);
  ASSERT_TRUE(port);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(*port, "/"), 400);
  EXPECT_EQ(get(*port, "/?key=right"), 429);
  pump(30);
  EXPECT_EQ(accepted, 0);
}

TEST(LoopbackServer, AnIdleConnectionDoesNotHoldTheClose) {
  QObject context;
  platform::LoopbackServer server;
  const auto port = server.start(acceptKey, [](LoopbackRequest) {}, &context);
  ASSERT_TRUE(port);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // connects, sends nothing
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(*port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  pump(50);
  QElapsedTimer timer;
  timer.start();
  server.close();
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_EQ(get(*port, "/?key=right"), 0);
  ::close(fd);
}

TEST(LoopbackServer, ConstantTimeEquals) {
  EXPECT_TRUE(platform::constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(platform::constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(platform::constantTimeEquals("abc", "ab"));
  EXPECT_TRUE(platform::constantTimeEquals("", ""));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
