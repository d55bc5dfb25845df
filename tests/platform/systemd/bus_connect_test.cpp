// Connecting to a bus is bounded as a whole: a socket that takes the connect and
// never answers fails after the limit (sd-bus alone waits 90 s for it), a bus
// that answers is ready for calls, and a bus that is not there fails at once.
#include "platform/systemd/bus_connect.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/unix_socket/unique_fd.h"
#include "tests/support/private_bus/private_bus.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Listens and never reads: connects complete in the kernel's backlog, as with a
// bus daemon that hangs.
class SilentSocket {
 public:
  SilentSocket() {
    char pattern[] = "/tmp/orbelan-silent-bus-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    path_ = folder_ + "/bus";
    fd_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_.get(), 16) != 0)
      fd_ = UniqueFd();
  }
  ~SilentSocket() {
    fd_ = UniqueFd();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  bool ok() const { return fd_.valid(); }
  std::string address() const { return "unix:path=" + path_; }
  std::string folder() const { return folder_; }
  std::string path() const { return path_; }

 private:
  std::string folder_, path_;
  UniqueFd fd_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_.empty())
      ::unsetenv(name_);
    else
      ::setenv(name_, old_.c_str(), 1);
  }

 private:
  const char* name_;
  std::string old_;
};

TEST(BusConnect, ASilentBusFailsAfterTheLimitNamedInTheLabel) {
  SilentSocket silent;
  ASSERT_TRUE(silent.ok());
  for (const bool systemBus : {false, true}) {
    SCOPED_TRACE(systemBus ? "the system bus" : "a given address");
    ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", silent.address());
    const std::string address = systemBus ? std::string() : silent.address();
    sd_bus* bus = reinterpret_cast<sd_bus*>(1);
    const auto started = Clock::now();
    EXPECT_EQ(openBusWithin(address, 200ms, &bus), ETIMEDOUT);
    const auto took = Clock::now() - started;
    EXPECT_EQ(bus, nullptr);
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 30s);  // a third of what sd-bus alone would wait
    EXPECT_EQ(busLabel(address),
              (systemBus ? "the system bus (socket " : "the bus (socket ") + silent.path() + ")");
  }
}

TEST(BusConnect, AnAnsweringBusIsReadyAndAMissingOneFailsAtOnce) {
  testsupport::PrivateBus daemon;
  ASSERT_TRUE(daemon.ok());
  sd_bus* bus = nullptr;
  ASSERT_EQ(openBusWithin(daemon.address(), 5s, &bus), 0);
  ASSERT_NE(bus, nullptr);
  EXPECT_GT(sd_bus_is_ready(bus), 0);
  const char* unique = nullptr;
  EXPECT_GE(sd_bus_get_unique_name(bus, &unique), 0);
  EXPECT_NE(unique, nullptr);
  sd_bus_flush_close_unref(bus);

  SilentSocket folder;  // only for a folder that holds no bus
  ASSERT_TRUE(folder.ok());
  bus = nullptr;
  const int err = openBusWithin("unix:path=" + folder.folder() + "/none", 5s, &bus);
  EXPECT_NE(err, 0);
  EXPECT_NE(err, ETIMEDOUT);
  EXPECT_EQ(bus, nullptr);
  EXPECT_EQ(busLabel("unix:abstract=orbelan-test"), "the bus (unix:abstract=orbelan-test)");
}

}  // namespace
}  // namespace platform
