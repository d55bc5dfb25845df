// The plug-in's link to a service it has just started: the service is reached
// within a few milliseconds of listening, not at the next slow look, and one
// that never listens is given up after the start limit.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstring>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "app/kit/virtual_clock.h"
#include "platform/unix_socket/unique_fd.h"
#include "plugins/tunnel/service_link.h"
#include "plugins/tunnel/service_requests.h"

namespace tunnelplugin {
namespace {

using namespace std::chrono_literals;

void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "service_link_test";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

// Starts nothing: the test plays the service and listens when it chooses.
class SilentStarter final : public ServiceStarter {
 public:
  std::string start() override {
    ++starts;
    return {};
  }
  int starts = 0;
};

platform::UniqueFd listenAt(const std::string& path) {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 4) != 0) return {};
  return fd;
}

class ServiceLinkStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    char pattern[] = "/tmp/orbelan-link-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    starter_ = std::make_shared<SilentStarter>();
    link_ = std::make_unique<ServiceLink>(ServiceLinkOptions{
        .socketPath = socketPath(), .starter = starter_, .callerIsRoot = [] { return true; }, .clock = &clock_});
  }
  void TearDown() override {
    link_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string socketPath() const { return dir_ + "/svc.sock"; }

  // Starts a connect; its answer lands in result_.
  void startConnect() {
    task_.emplace([](ServiceLink& link, std::optional<ServiceLink::Connected>& out) -> QCoro::Task<> {
      out = co_await link.connect();
    }(*link_, result_));
  }

  std::string dir_;
  kit::VirtualClock clock_;
  std::shared_ptr<SilentStarter> starter_;
  std::unique_ptr<ServiceLink> link_;
  std::optional<QCoro::Task<>> task_;
  std::optional<ServiceLink::Connected> result_;
};

// Whoever runs the test, reaching the listener shows: as root the connection
// is taken, otherwise it is refused for not being root's.
bool reached(const ServiceLink::Connected& connected) {
  if (std::holds_alternative<std::shared_ptr<ServiceConnection>>(connected)) return true;
  return std::get<uiengine::PlatformError>(connected).code == kUntrustedCode;
}

TEST_F(ServiceLinkStart, AServiceListeningSoonAfterItsStartIsReachedWithinMilliseconds) {
  startConnect();
  ASSERT_EQ(starter_->starts, 1);
  EXPECT_FALSE(result_);
  // Well past the first look, but far from a slow poll's step.
  clock_.advance(7ms);
  ASSERT_FALSE(result_);
  platform::UniqueFd listener = listenAt(socketPath());
  ASSERT_TRUE(listener.valid());
  // Reached within 2 ms of listening: the looks come that often in the first second.
  clock_.advance(2ms);
  ASSERT_TRUE(result_);
  EXPECT_TRUE(reached(*result_));
}

TEST_F(ServiceLinkStart, AServiceListeningLateIsStillReachedAndANeverListeningOneIsGivenUp) {
  startConnect();
  clock_.advance(ServiceLink::kQuickSpan + 2s);
  ASSERT_FALSE(result_);
  platform::UniqueFd listener = listenAt(socketPath());
  ASSERT_TRUE(listener.valid());
  clock_.advance(ServiceLink::kPollStep);
  ASSERT_TRUE(result_);
  EXPECT_TRUE(reached(*result_));

  listener = platform::UniqueFd();
  ::unlink(socketPath().c_str());
  link_->shutdown();
  result_.reset();
  startConnect();
  EXPECT_EQ(starter_->starts, 2);
  clock_.advance(ServiceLink::kStartWait - 1ms);
  EXPECT_FALSE(result_);
  clock_.advance(ServiceLink::kPollStep);
  ASSERT_TRUE(result_);
  ASSERT_TRUE(std::holds_alternative<uiengine::PlatformError>(*result_));
  EXPECT_EQ(std::get<uiengine::PlatformError>(*result_).code, kStartFailedCode);
}

}  // namespace
}  // namespace tunnelplugin
