// The socket the service manager passes on: taken only when it is meant for
// this process, refused when the values do not hold, never left for children.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/systemd/listen_fds.h"

namespace platform {
namespace {

TEST(PassedSocket, TakenOnlyForThisProcessAndOnlyWhenTheValuesHold) {
  // Descriptor 3 may be the test runner's: kept aside and put back after. When
  // it is closed, the new socket may be given 3 itself.
  const int kept = ::fcntl(kListenFdsStart, F_DUPFD_CLOEXEC, 10);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  if (sock != kListenFdsStart) {
    ASSERT_EQ(::dup2(sock, kListenFdsStart), kListenFdsStart);
    ::close(sock);
  }
  const std::string self = std::to_string(::getpid());
  struct Case {
    const char* name;
    const char* fds;  // nullptr: unset
    std::string pid;  // empty: unset
    bool passed;
    int fd;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"nothing passed", nullptr, "", false, -1, ""},
      {"meant for another process", "1", "1", false, -1, ""},
      {"one socket", "1", self, true, kListenFdsStart, ""},
      {"two sockets", "2", self, true, -1, "LISTEN_FDS=2: one socket expected"},
      {"no number", "x", self, true, -1, "LISTEN_FDS=x names no socket"},
      {"no pid", "1", "", true, -1, "LISTEN_PID is missing or not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fds) ::setenv("LISTEN_FDS", c.fds, 1);
    if (!c.pid.empty()) ::setenv("LISTEN_PID", c.pid.c_str(), 1);
    ::setenv("LISTEN_FDNAMES", "orbelan_tunnel.socket", 1);
    PassedSocket passed = takePassedSocket(::getpid());
    EXPECT_EQ(passed.passed, c.passed);
    EXPECT_EQ(passed.fd, c.fd);
    EXPECT_EQ(passed.problem, c.problem);
    EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDNAMES"), nullptr);
  }
  ::close(kListenFdsStart);
  ::setenv("LISTEN_FDS", "1", 1);
  ::setenv("LISTEN_PID", self.c_str(), 1);
  EXPECT_EQ(takePassedSocket(::getpid()).problem, "descriptor 3 is not open");
  if (kept >= 0) {
    ::dup2(kept, kListenFdsStart);
    ::close(kept);
  }
}

}  // namespace
}  // namespace platform
