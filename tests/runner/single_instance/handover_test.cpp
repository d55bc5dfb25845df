// A second start against an instance that does not answer: it gives up in time,
// and what it gave up on is never acted on once the instance comes back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "runner/single_instance/handover_client.h"
#include "runner/single_instance/handover_server.h"

namespace {

using namespace std::chrono_literals;

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

void pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limit.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

const runner::HandOverOptions kShort{.retryFor = 300ms, .retryInterval = 20ms, .ackTimeout = 300ms};

TEST(HandOver, GivesUpOnAnInstanceWhoseQueueIsFull) {
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("runner.sock")).toStdString();
  // Listens, never accepts, and its queue is filled by others.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = addressOf(path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    queued.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
  }
  ASSERT_EQ(errno, EAGAIN);

  auto attempt = std::async(std::launch::async, [&] { return runner::handOver(path, "yarv://open?v=1", kShort); });
  const bool ended = attempt.wait_for(5s) == std::future_status::ready;
  ::close(listener);  // frees a hand-over that hangs, so the test ends either way
  ASSERT_TRUE(ended) << "the hand-over waits for an instance that takes no connections";
  EXPECT_NE(attempt.get().find("it takes no connections"), std::string::npos);
  for (int fd : queued) ::close(fd);
}

TEST(HandOver, ALinkReportedAsFailedIsNotActedOnWhenTheInstanceResumes) {
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("runner.sock")).toStdString();
  std::vector<std::optional<std::string>> handled;
  runner::HandOverServer server([&](std::optional<std::string> link) { handled.push_back(std::move(link)); });
  ASSERT_EQ(server.listen(path), "");

  // The instance's loop does not run (stopped): the connect succeeds, no answer comes.
  const std::string failure = runner::handOver(path, "yarv://open?v=late", kShort);
  EXPECT_EQ(failure, "the running instance did not acknowledge the hand-over in time");
  pumpUntil([] { return false; }, 300ms);  // it resumes and reads the frame now
  EXPECT_TRUE(handled.empty()) << *handled.front();

  // A sender that waits is served as before.
  auto attempt = std::async(std::launch::async, [&] { return runner::handOver(path, "yarv://open?v=now"); });
  pumpUntil([&] { return attempt.wait_for(0s) == std::future_status::ready; }, 5s);
  ASSERT_EQ(attempt.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(attempt.get(), "");
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled.front(), std::optional<std::string>("yarv://open?v=now"));
}

}  // namespace
