// The loopback server: loopback only, one accepted answer, bounded requests, and a
// close that stops listening.
#include "platform/loopback_http/loopback_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using platform::LoopbackReply;
using platform::LoopbackRequest;

// Makes a new client, and so a new connection, for each request. Returns 0 when no HTTP answer
// came, which the tests read as nobody listening. The call blocks the thread that runs the Qt
// loop, so the server has to answer without that loop.
int get(int port, const std::string& path, const std::string& host = "127.0.0.1") {
  httplib::Client client(host, port);
  client.set_connection_timeout(2);
  auto result = client.Get(path);
  return result ? result->status : 0;
}

// Runs the Qt loop for about `ms`, so that accepted requests queued for it reach their callback.
void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Stands in for the application's check. A wrong key leaves the reply at its defaults, which the
// client sees as 400, or as 429 once the budget is spent.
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
  // A wrong key first: a refusal must not use up the one accepted answer.
  EXPECT_EQ(get(*port, "/?key=wrong"), 400);
  EXPECT_EQ(get(*port, "/?key=right&x=%20y"), 200);
  EXPECT_EQ(get(*port, "/?key=right"), 400);  // only the first
  pump(50);
  ASSERT_EQ(accepted.size(), 1u);
  // The raw query had %20y, so paramValue returns the decoded text.
  EXPECT_EQ(platform::paramValue(accepted[0].query, "x"), std::optional<std::string>(" y"));
  server.close();
  EXPECT_EQ(get(*port, "/?key=right"), 0);
}

TEST(LoopbackServer, RefusedRequestsHaveABudgetThatNeverKeepsTheRightAnswerOut) {
  QObject context;
  platform::LoopbackServer server;
  int accepted = 0;
  platform::LoopbackLimits limits;
  limits.maxRequests = 3;
  const auto port = server.start(acceptKey, [&](LoopbackRequest) { ++accepted; }, &context, limits);
  ASSERT_TRUE(port);
  // These three refusals spend maxRequests. From then on a wrong key gets 429 instead of 400,
  // while the right key still gets 200.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(*port, "/"), 400);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(get(*port, "/?key=wrong"), 429);
  EXPECT_EQ(get(*port, "/?key=right"), 200);
  pump(30);
  EXPECT_EQ(accepted, 1);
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
  // Gives the server time to take the connection, so that close meets one that is open and silent.
  pump(50);
  QElapsedTimer timer;
  timer.start();
  server.close();
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_EQ(get(*port, "/?key=right"), 0);
  ::close(fd);
}

// A raw connection to the server; -1 when none could be made.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Success here means only that the kernel completed the connection. A server that turns the peer
  // away does so by closing afterwards, which closedByServer detects. The caller owns the
  // descriptor.
  return fd;
}

// True when the server closed `fd` within `limit` (it reads end of file).
bool closedByServer(int fd, std::chrono::milliseconds limit) {
  // A limit of 0 looks at the present state without waiting. A timeout means still open.
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte = 0;
  // Zero is an orderly close and -1 a reset; both count. If the server sent data instead, one byte
  // of it is consumed and the answer is false.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST(LoopbackServer, SlowAndJunkClientsBesideTheRightAnswer) {
  QObject context;
  platform::LoopbackServer server;
  std::vector<LoopbackRequest> accepted;
  platform::LoopbackLimits limits;
  // The deadline covers the whole request, so a client that keeps sending cannot extend it. It is
  // far shorter than the time the slow headers below would need.
  limits.requestDeadline = std::chrono::milliseconds(1500);
  limits.maxRequests = 4;
  const auto port = server.start(acceptKey, [&](LoopbackRequest r) { accepted.push_back(std::move(r)); }, &context, limits);
  ASSERT_TRUE(port);

  // Seven headers sent a byte at a time, each byte well within any per-read limit.
  std::vector<int> slow;
  for (int i = 0; i < 7; ++i) slow.push_back(connectTo(*port));
  std::atomic<bool> trickling{true};
  // A default time point means still open. Only the trickle thread writes these, and the test
  // reads them after join, so they need no lock.
  std::vector<std::chrono::steady_clock::time_point> closedAt(slow.size());
  const auto started = std::chrono::steady_clock::now();
  std::thread trickle([&] {
    // 234 bytes at one per 100 ms take over 23 s, and no blank line ever ends the head, so these
    // connections can end only by the server's deadline or by the test stopping.
    const std::string header = "GET /?key=wrong HTTP/1.1\r\nX-Slow: " + std::string(200, 'z');
    for (std::size_t at = 0; trickling && at < header.size(); ++at) {
      for (std::size_t i = 0; i < slow.size(); ++i) {
        if (closedAt[i] != std::chrono::steady_clock::time_point{}) continue;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the program. The read check is needed as well, because the first send
        // after the server's close can still succeed.
        if (::send(slow[i], &header[at], 1, MSG_NOSIGNAL) != 1 || closedByServer(slow[i], std::chrono::milliseconds(0)))
          closedAt[i] = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  // Junk beside them: far more wrong answers than the budget.
  int refused = 0, tooMany = 0;
  for (int i = 0; i < 40; ++i) {
    const int status = get(*port, "/?key=wrong" + std::to_string(i));
    refused += status == 400;
    tooMany += status == 429;
  }
  // 40 wrong answers less the budget of 4 leave 36. The exact numbers also show that the seven
  // unfinished headers have used none of the budget.
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(tooMany, 36);
  EXPECT_EQ(get(*port, "/?key=right&code=c"), 200);
  pump(50);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(platform::paramValue(accepted[0].query, "code"), std::optional<std::string>("c"));

  // Every slow header was cut off once its whole-request time was up, while it still came.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  // Without the flag, join would wait until the rest of the header had been sent.
  trickling = false;
  trickle.join();
  for (std::size_t i = 0; i < slow.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(closedAt[i], std::chrono::steady_clock::time_point{}) << "a slow header still holds its connection";
    // The 1500 ms deadline plus 2 s of slack for a busy machine.
    EXPECT_LT(closedAt[i] - started, std::chrono::milliseconds(3500));
    ::close(slow[i]);
  }
}

TEST(LoopbackServer, APeerHoldsOnlyItsShareOfConnections) {
  QObject context;
  platform::LoopbackServer server;
  int accepted = 0;
  platform::LoopbackLimits limits;
  limits.connectionsPerPeer = 4;
  // Long enough that the idle connections are not closed for their age during the waits of up to 5
  // s below; a close then comes from the share alone.
  limits.requestDeadline = std::chrono::seconds(30);
  const auto port = server.start(acceptKey, [&](LoopbackRequest) { ++accepted; }, &context, limits);
  ASSERT_TRUE(port);

  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(connectTo(*port));
  const int extra = connectTo(*port);
  EXPECT_TRUE(closedByServer(extra, std::chrono::seconds(5))) << "a fifth connection of the same user is kept";
  for (int fd : idle) EXPECT_FALSE(closedByServer(fd, std::chrono::milliseconds(0)));
  ::close(extra);

  if (::geteuid() == 0) {
    // Another user that holds its own whole share keeps no one else out.
    int report[2];
    // Keeps the child alive, and with it the child's connections, until the parent has made its
    // own request.
    int release[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      ::close(release[1]);
      // A connection ends only when every copy of its descriptor is closed. If the child kept
      // these, the parent's close would not free its share.
      for (int fd : idle) ::close(fd);  // the parent's, which it closes later
      // The group goes first, since setgid would fail once root is given up.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      int held[4];
      for (int& fd : held) fd = connectTo(*port);
      const int over = connectTo(*port);
      char verdict = closedByServer(over, std::chrono::seconds(5)) ? '1' : '0';
      // The verdict stays '1' only if the fifth connection was closed and all four held ones are
      // still open.
      for (int fd : held) verdict = closedByServer(fd, std::chrono::milliseconds(0)) ? '0' : verdict;
      [[maybe_unused]] auto written = ::write(report[1], &verdict, 1);
      char done = 0;
      // Blocks until the parent closes release[1], which reads as end of file. The child closed
      // its own copy above, as it would otherwise wait for itself.
      [[maybe_unused]] auto read = ::read(release[0], &done, 1);
      ::_exit(0);
    }
    char verdict = 0;
    ASSERT_EQ(::read(report[0], &verdict, 1), 1);
    EXPECT_EQ(verdict, '1') << "the other user's share is not kept to its limit";
    // Frees the parent's share while the child still holds its four, so the 200 below depends on
    // the shares being separate.
    for (int fd : idle) ::close(fd);
    // Emptied so that the loop at the end does not close the same numbers again, which may by then
    // belong to other files.
    idle.clear();
    EXPECT_EQ(get(*port, "/?key=right"), 200);
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {report[0], report[1], release[0]}) ::close(fd);
  }
  for (int fd : idle) ::close(fd);
  // Lets a queued callback run while the counter it refers to still exists.
  pump(30);
}


TEST(LoopbackServer, ConstantTimeEquals) {
  EXPECT_TRUE(platform::constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(platform::constantTimeEquals("abc", "abd"));
  // A proper prefix is unequal: the comparison must not stop at the shorter length.
  EXPECT_FALSE(platform::constantTimeEquals("abc", "ab"));
  EXPECT_TRUE(platform::constantTimeEquals("", ""));
}

}  // namespace

// The program has its own main because pump needs a QCoreApplication that exists before the first
// test and outlives the last.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
