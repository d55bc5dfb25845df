/*
 * Sends messages to real datagram sockets that the test itself binds: the receiving socket is
 * bound first, the notifier then sends to its address, and a single receive must give back the
 * exact text. The other tests cover addresses that must fail and how the address is read from the
 * environment.
 */
#include "platform/systemd/notify_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/unix_socket/unique_fd.h"

namespace platform {
namespace {

// Binds a datagram socket; `name` starting with "@" is abstract.
UniqueFd bindDatagram(const std::string& name) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.data(), name.size());
  // An abstract name ends where the length says, so a counted zero byte would become part of it,
  // while a path counts its terminator: "@ab" gives the offset plus 3, "/ab" the offset plus 4.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (name[0] == '@') {
    addr.sun_path[0] = '\0';
  } else {
    len += 1;
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return {};
  return fd;
}

std::string receive(int fd) {
  char buffer[1024];
  // A local datagram is queued by the time its send returns, so there is no need to wait; a
  // missing one gives an empty string instead of a hang.
  ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(SystemdNotifier, SendsOneDatagramToAPathOrAnAbstractName) {
  char folder[] = "/tmp/orbelan-notify-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  std::string path = std::string(folder) + "/notify";
  std::string abstractName = "@orbelan-notify-test-" + std::to_string(::getpid());
  for (const std::string& address : {path, abstractName}) {
    SCOPED_TRACE(address);
    UniqueFd server = bindDatagram(address);
    ASSERT_TRUE(server.valid());
    SystemdNotifier notifier(address);
    EXPECT_EQ(notifier.send("READY=1\nSTATUS=running"), 0);
    EXPECT_EQ(receive(server.get()), "READY=1\nSTATUS=running");
  }
  ::unlink(path.c_str());
  ::rmdir(folder);
}

TEST(SystemdNotifier, RelativeOrMissingAddressesAreRefused) {
  EXPECT_EQ(SystemdNotifier("relative/socket").send("READY=1"), EINVAL);
  EXPECT_EQ(SystemdNotifier("").send("READY=1"), EINVAL);
  EXPECT_NE(SystemdNotifier("/nonexistent/orbelan/notify").send("READY=1"), 0);
}

TEST(SystemdNotifier, AddressComesFromTheEnvironment) {
  ::setenv(kNotifySocketEnv, "/run/systemd/notify", 1);
  EXPECT_EQ(notifySocketFromEnvironment(), "/run/systemd/notify");
  ::setenv(kNotifySocketEnv, "", 1);
  // A variable set to an empty value counts as unset.
  EXPECT_FALSE(notifySocketFromEnvironment());
  ::unsetenv(kNotifySocketEnv);
  EXPECT_FALSE(notifySocketFromEnvironment());
}

}  // namespace
}  // namespace platform
