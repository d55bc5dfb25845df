// The manager switch with and without the default port written out: a manager that
// listens on 7926, reachable both as "127.0.0.1" and as "127.0.0.1:7926". The program
// runs in a network namespace of its own, so that port is free whatever the machine runs.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tests/app/shared/modules/config_manager/config_manager_switch_fixture.h"

namespace app::testing {
namespace {

using appbase::UiActionType;
using orbelan::net::GrpcInitErrorType;

// Made while the program has one thread, so every thread it starts is inside.
const bool kOwnLoopback = [] {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}();

TEST_F(ConfigManagerSwitchTest, TheDefaultPortWrittenOutOrLeftOffCountsAsAnotherManager) {
  if (!kOwnLoopback) GTEST_SKIP() << "needs root for a network namespace of its own (the port 7926)";
  testmanager::Options options;
  options.port = 7926;
  testmanager::TestManager onDefaultPort(options);
  std::string error;
  ASSERT_TRUE(onDefaultPort.start(&error)) << error;

  struct Case {
    const char* current;
    const char* next;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:7926"},
      {"127.0.0.1:7926", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + c.next);
    ASSERT_EQ(switchTo(c.current), GrpcInitErrorType::success);
    signIn();
    userModel->userName.set(QStringLiteral("ann"));
    posted.clear();
    onDefaultPort.clearCalls();

    EXPECT_EQ(switchTo(c.next), GrpcInitErrorType::success);
    // The same listener answered the join.
    EXPECT_GT(onDefaultPort.callCount(), 0u);
    EXPECT_TRUE(signInGone());
    EXPECT_TRUE(userModel->userName.value().isEmpty());
    EXPECT_EQ(countOf(UiActionType::loginManagerChange), 1);
    EXPECT_EQ(yarvManager->currentAddress.value(), QString::fromLatin1(c.next));
  }
}

}  // namespace
}  // namespace app::testing
