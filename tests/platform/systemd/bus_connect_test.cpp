// Connecting to a bus is bounded as a whole: a socket that takes the connect and
// never answers fails after the limit (sd-bus alone waits 90 s for it), a bus
// that answers is ready for calls, and a bus that is not there fails at once. A
// call waits for its answer until a deadline, also while the bus floods signals.
#include "platform/systemd/bus_connect.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/unix_socket/unique_fd.h"
#include "platform/systemd/systemd_service_manager.h"
#include "tests/support/fake_systemd1/fake_systemd1.h"
#include "tests/support/private_bus/hello_only_bus.h"
#include "tests/support/private_bus/private_bus.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// What a bounded wait may take past its limit on a loaded machine: far less than the
// limit ten times over.
constexpr auto kMargin = 1s;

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
    EXPECT_LT(took, 200ms + kMargin);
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

// Accepts every connection and closes it at once.
class ClosingSocket {
 public:
  ClosingSocket() : path_(folder_.folder() + "/closing") {
    fd_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_.get(), 16) != 0)
      return;
    acceptor_ = std::thread([fd = fd_.get()] {
      for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0;) ::close(c);
    });
  }
  ~ClosingSocket() {
    ::shutdown(fd_.get(), SHUT_RDWR);  // ends the accept
    if (acceptor_.joinable()) acceptor_.join();
  }
  std::string address() const { return "unix:path=" + path_; }
  const std::string& path() const { return path_; }

 private:
  SilentSocket folder_;  // for its folder
  std::string path_;
  UniqueFd fd_;
  std::thread acceptor_;
};

TEST(BusConnect, AFailedConnectSaysWhatHappened) {
  SilentSocket silent;
  ASSERT_TRUE(silent.ok());
  ClosingSocket closing;
  const std::string unbound = silent.folder() + "/unbound";
  {
    UniqueFd left(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));  // a socket file nobody listens on
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, unbound.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(left.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  const std::string missing = silent.folder() + "/none";
  const struct {
    std::string address;
    std::string said;
  } cases[] = {
      {silent.address(), "the bus (socket " + silent.path() + ") did not answer within 200 ms"},
      {closing.address(), "the bus (socket " + closing.path() + ") closed the connection before answering"},
      {"unix:path=" + unbound, "the bus (socket " + unbound + ") refused the connection: nothing listens on its socket"},
      {"unix:path=" + missing, "the bus (socket " + missing + ") is not there: no such socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    sd_bus* bus = nullptr;
    const int err = openBusWithin(c.address, 200ms, &bus);
    EXPECT_EQ(bus, nullptr);
    EXPECT_EQ(connectFailure(c.address, err, 200ms), c.said);
  }
}

// A bus that takes the hello and then answers nothing, quietly or flooding signals:
// the call comes back at its deadline, not sd-bus's 25 s.
TEST(BusConnect, ACallOnABusThatStoppedAnsweringEndsAtTheDeadline) {
  for (const auto after : {testsupport::HelloOnlyBus::After::silence, testsupport::HelloOnlyBus::After::signalFlood}) {
    SCOPED_TRACE(after == testsupport::HelloOnlyBus::After::silence ? "silence" : "flood");
    testsupport::HelloOnlyBus hung(after);
    ASSERT_TRUE(hung.ok());
    const auto started = Clock::now();
    const auto deadline = started + 300ms;
    sd_bus* bus = nullptr;
    ASSERT_EQ(openBusBefore(hung.address(), deadline, &bus), 0);
    EXPECT_EQ(hung.hellosAnswered(), 1);
    sd_bus_message* call = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(bus, &call, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                             "org.freedesktop.systemd1.Manager", "GetUnitFileState"),
              0);
    ASSERT_GE(sd_bus_message_append(call, "s", "x.service"), 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    EXPECT_EQ(callBefore(bus, call, deadline, &error, &reply), ETIMEDOUT);
    const auto took = Clock::now() - started;
    EXPECT_EQ(reply, nullptr);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 300ms + kMargin);
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    sd_bus_close_unref(bus);
  }
}

// The service's start asks systemd for a unit's file state over the system bus: the
// connect and the answer together get 200 ms, and a failure says what stayed silent.
TEST(BusConnect, TheUnitFileStateQuestionEndsWithin200Ms) {
  testsupport::PrivateBus daemon;
  ASSERT_TRUE(daemon.ok());
  testsupport::FakeSystemd1 systemd(daemon.address(), {{"systemd-resolved.service", "masked"}});
  ASSERT_TRUE(systemd.ok());
  SilentSocket silent;
  ASSERT_TRUE(silent.ok());
  testsupport::HelloOnlyBus quiet(testsupport::HelloOnlyBus::After::silence);
  testsupport::HelloOnlyBus flooding(testsupport::HelloOnlyBus::After::signalFlood);
  ASSERT_TRUE(quiet.ok() && flooding.ok());
  const struct {
    const char* name;
    std::string address;
    std::optional<std::string> state;
    std::string failure;
  } cases[] = {
      {"answering", daemon.address(), "masked", ""},
      {"silent", silent.address(), std::nullopt,
       "the system bus (socket " + silent.path() + ") did not answer within 200 ms"},
      {"hello only", quiet.address(), std::nullopt,
       "systemd on the system bus (socket " + quiet.path() + ") did not answer within 200 ms"},
      {"hello, then a flood", flooding.address(), std::nullopt,
       "systemd on the system bus (socket " + flooding.path() + ") did not answer within 200 ms"},
  };
  SystemdServiceManager manager(silent.folder(), /*askPassword=*/false, /*managerRuns=*/true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", c.address);
    const auto started = Clock::now();
    EXPECT_EQ(manager.unitFileState("systemd-resolved.service"), c.state);
    EXPECT_LT(Clock::now() - started, 200ms + kMargin);
    EXPECT_EQ(manager.lastFailure(), c.failure);
  }
  EXPECT_EQ(systemd.fileStateCalls(), 1);
}

}  // namespace
}  // namespace platform
