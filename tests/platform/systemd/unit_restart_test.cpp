#include "platform/systemd/unit_restart.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/fake_systemd1/fake_systemd1.h"
#include "tests/support/private_bus/hello_only_bus.h"
#include "tests/support/private_bus/private_bus.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

TEST(UnitRestart, ARunningUnitIsRestartedAndOthersAreLeftAlone) {
  testsupport::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon";
  testsupport::FakeSystemd1 systemd(bus.address(), {{"stopped.service", "enabled"}});
  ASSERT_TRUE(systemd.ok());
  systemd.setRunning("systemd-resolved.service");
  auto restarter = makeBusUnitRestarter(bus.address(), 5s);

  UnitRestartResult result = restarter->restartIfRunning("systemd-resolved.service");
  EXPECT_TRUE(result.ok) << result.failure;
  EXPECT_EQ(systemd.restarts("systemd-resolved.service"), 1);
  EXPECT_EQ(systemd.calls(), (Calls{"Subscribe", "TryRestartUnit systemd-resolved.service replace"}));

  result = restarter->restartIfRunning("stopped.service");
  EXPECT_TRUE(result.ok) << result.failure;
  EXPECT_EQ(systemd.restarts("stopped.service"), 0);

  result = restarter->restartIfRunning("absent.service");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.failure.find("org.freedesktop.systemd1.NoSuchUnit"), std::string::npos) << result.failure;

  // A restart whose job ends other than "done" did not happen as asked.
  systemd.endJobsWith("failed");
  result = restarter->restartIfRunning("systemd-resolved.service");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure, "the restart ended with failed");
}

// However the bus misbehaves, the call comes back with a failure within its limit.
TEST(UnitRestart, ASilentBusOrAJobThatNeverEndsFailsAtTheLimit) {
  testsupport::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon";

  // A job that never ends.
  testsupport::FakeSystemd1 systemd(bus.address());
  ASSERT_TRUE(systemd.ok());
  systemd.setRunning("systemd-resolved.service");
  systemd.holdJobs();
  UnitRestartResult result = makeBusUnitRestarter(bus.address(), 300ms)->restartIfRunning("systemd-resolved.service");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure, "the restart did not finish in time");

  // A bus socket that accepts the connection and never says a word.
  const std::string path = bus.folder() + "/silent";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  result = makeBusUnitRestarter("unix:path=" + path, 300ms)->restartIfRunning("systemd-resolved.service");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure, "cannot reach the system bus: the bus (socket " + path + ") did not answer within 300 ms");
  ::close(listener);

  // A bus that took the hello and then answers nothing, or floods job signals of
  // another unit: the limit holds for the whole exchange.
  for (const auto after : {testsupport::HelloOnlyBus::After::silence, testsupport::HelloOnlyBus::After::signalFlood}) {
    testsupport::HelloOnlyBus hung(after);
    ASSERT_TRUE(hung.ok());
    const auto started = std::chrono::steady_clock::now();
    result = makeBusUnitRestarter(hung.address(), 300ms)->restartIfRunning("systemd-resolved.service");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure, "systemd did not answer in time");
    EXPECT_LT(took, 300ms + 1s);  // its limit, and a margin for a loaded machine
  }

  // No bus at all.
  result = makeBusUnitRestarter("unix:path=" + bus.folder() + "/none", 300ms)->restartIfRunning("x.service");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure.rfind("cannot reach the system bus: ", 0), 0u) << result.failure;
}

}  // namespace
}  // namespace platform
