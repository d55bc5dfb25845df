// The SSH banner probe against the banner server double on loopback (real time).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "app/kit/loop.h"
#include "app/shared/modules/connection/probe/ssh_banner_probe.h"
#include "tests/support/probe/run_on_loop.h"
#include "tests/support/probe/ssh_banner_server.h"

namespace {

using namespace std::chrono_literals;
using connection::SshBannerFailure;
using connection::SshBannerProbe;
using connection::SshBannerResult;
using Server = testsupport::SshBannerServer;

const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));

// Runs one probe to its end on the Qt loop. The check is an EXPECT because ASSERT can't be used in
// a function that returns a value; if the probe doesn't finish, the caller goes on with a default
// result.
SshBannerResult probe(quint16 port, kit::Duration timeout, kit::CancelToken cancelled = {}) {
  connection::SshBannerOptions options;
  options.timeout = timeout;
  options.cancelled = cancelled;
  auto result = testsupport::runOnLoop(SshBannerProbe::probeDetailed(kLoopback, port, options));
  EXPECT_TRUE(result);
  return result.value_or(SshBannerResult{});
}

// A latency wins over a failure. No table expects "none", so a result with neither would fail its
// case.
std::string describe(const SshBannerResult& r) {
  if (r.latencyMs) return "latency";
  if (r.failure == SshBannerFailure::port) return "port";
  if (r.failure == SshBannerFailure::local) return "local";
  return "none";
}

TEST(SshBannerProbe, ServerBehaviourTable) {
  // The prefix has 8 bytes, so 247 more make 255, the longest line accepted, not counting the line
  // ending. One more byte makes 256, which is refused even with the shorter LF ending.
  const std::string line255 = "SSH-2.0-" + std::string(247, 'a');
  const std::string line256 = "SSH-2.0-" + std::string(248, 'a');
  // The banner is added after the other lines, so it is the eighth line in one list and the ninth
  // in the other. Only the first is still accepted.
  std::vector<std::string> sevenJunk(7, "Welcome"), eightJunk(8, "Welcome");
  sevenJunk.push_back("SSH-2.0-x");
  eightJunk.push_back("SSH-2.0-x");
  struct Case {
    const char* name;
    Server::Options options;
    // The cases that must run out of time use 300 ms to keep the test short. The others get 2 s,
    // so a slow machine does not turn a valid banner into a failure.
    kit::Duration timeout;
    std::string expected;
  } cases[] = {
      {"banner with CR LF", {.lines = {"SSH-2.0-OpenSSH_9.2"}}, 2000ms, "latency"},
      {"banner with LF", {.lines = {"SSH-2.0-x"}, .ending = "\n"}, 2000ms, "latency"},
      {"seven lines before the banner", {.lines = sevenJunk}, 2000ms, "latency"},
      {"eight lines before the banner", {.lines = eightJunk}, 2000ms, "port"},
      {"protocol 1.99", {.lines = {"SSH-1.99-old"}}, 2000ms, "port"},
      {"prefix in mid-line", {.lines = {"hello SSH-2.0-x"}}, 2000ms, "port"},
      {"255-byte line with CR LF", {.lines = {line255}}, 2000ms, "latency"},
      {"256-byte line", {.lines = {line256}, .ending = "\n"}, 2000ms, "port"},
      {"endless line", {.lines = {}, .raw = std::string(400, 'z')}, 2000ms, "port"},
      {"late banner", {.delay = 200ms}, 2000ms, "latency"},
      {"banner after the time runs out", {.delay = 1500ms}, 300ms, "port"},
      {"silent after accept", {.silent = true}, 300ms, "port"},
      {"accept and close", {.closeOnAccept = true}, 2000ms, "port"},
      {"full accept queue: connect hangs", {.fullQueue = true}, 300ms, "local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, so the counts of closes and bytes below belong to one probe.
    Server server(c.options);
    ASSERT_TRUE(server.ok());
    const SshBannerResult result = probe(server.port(), c.timeout);
    EXPECT_EQ(describe(result), c.expected);
    if (result.latencyMs) {
      EXPECT_GE(*result.latencyMs, 0);
      EXPECT_LT(*result.latencyMs, 1000);
    }
    // With a full queue the connection is not accepted, and with `closeOnAccept` the server closes
    // first, so neither case can show that the probe closes its side.
    if (!c.options.fullQueue && !c.options.closeOnAccept) {
      EXPECT_TRUE(server.waitForCloses(1, 2000ms)) << "the probe closes its connection";
    }
    EXPECT_EQ(server.bytesReceived(), 0) << "the probe never sends a byte";
  }
}

TEST(SshBannerProbe, RefusedPortIsPortAndZeroTimeoutIsLocalWithoutConnecting) {
  // The server lives only inside the block. After it, nothing listens on the port it had, so a
  // connection there is refused.
  quint16 freePort = 0;
  {
    Server server({});
    freePort = server.port();
  }
  EXPECT_EQ(describe(probe(freePort, 1000ms)), "port");

  Server server({});
  EXPECT_EQ(describe(probe(server.port(), 0ms)), "local");
  // With no time left, the probe must fail before it connects; the server would otherwise have
  // seen a connection.
  EXPECT_EQ(server.accepted(), 0);
}

TEST(SshBannerProbe, CancelWhileReadingClosesAtOnceWithPort) {
  Server server({.silent = true});
  kit::CancelSource cancel;
  connection::SshBannerOptions options;
  // The limit is far above the 1 s checked below, so a quick end can only come from the cancel and
  // not from the timeout.
  options.timeout = 5000ms;
  options.cancelled = cancel.token();
  auto task = SshBannerProbe::probeDetailed(kLoopback, server.port(), options);
  // Cancel once the server has the connection, i.e. while the banner is read.
  QElapsedTimer waited;
  waited.start();
  while (server.accepted() == 0 && waited.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // One more pass lets the probe handle its side of the new connection before it is cancelled.
  QCoreApplication::processEvents();
  cancel.cancel();
  QElapsedTimer timer;
  timer.start();
  auto result = testsupport::runOnLoop(std::move(task));
  ASSERT_TRUE(result);
  EXPECT_EQ(describe(*result), "port");
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_TRUE(server.waitForCloses(1, 2000ms));
  EXPECT_EQ(server.bytesReceived(), 0);
}

// Errors that arise on this machine, such as missing permission, descriptors, buffers or network,
// say nothing about the server and are local. Refusals, resets and timeouts count against the
// port. An error that is not from a socket is local whatever its code; a socket error with code 0
// is put down to the port. ENETUNREACH is local but EHOSTUNREACH is not.
TEST(SshBannerProbe, ErrorClassificationTable) {
  struct Case {
    connection::ProbeError error;
    SshBannerFailure expected;
  } cases[] = {
      {{false, 0}, SshBannerFailure::local},         {{true, 0}, SshBannerFailure::port},
      {{true, EACCES}, SshBannerFailure::local},     {{true, EMFILE}, SshBannerFailure::local},
      {{true, EADDRNOTAVAIL}, SshBannerFailure::local}, {{true, ENETDOWN}, SshBannerFailure::local},
      {{true, ENETUNREACH}, SshBannerFailure::local}, {{true, ENOBUFS}, SshBannerFailure::local},
      {{true, ECONNREFUSED}, SshBannerFailure::port}, {{true, ETIMEDOUT}, SshBannerFailure::port},
      {{true, EHOSTUNREACH}, SshBannerFailure::port}, {{true, ECONNRESET}, SshBannerFailure::port},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SshBannerProbe::classifyFailure(c.error), c.expected) << c.error.socketError << " " << c.error.code;
}

// The server is listening and would answer, so the failure can only come from the source address.
TEST(SshBannerProbe, UnusableSourceAddressIsLocal) {
  Server server({});
  connection::SshBannerOptions options;
  options.timeout = 1000ms;
  options.sourceAddress = QHostAddress(QStringLiteral("192.0.2.77"));  // not on this machine
  auto result = testsupport::runOnLoop(SshBannerProbe::probeDetailed(kLoopback, server.port(), options));
  ASSERT_TRUE(result);
  EXPECT_EQ(describe(*result), "local");
}

}  // namespace
