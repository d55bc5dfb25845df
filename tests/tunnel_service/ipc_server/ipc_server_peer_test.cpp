// A client is judged by the kernel's record of its credentials before anything
// is read from it: a child process switches to an unprivileged user and tries.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/root_guard.h"
#include "tests/tunnel_service/ipc_server/ipc_test_client.h"
#include "tests/tunnel_service/ipc_server/log_collector.h"
#include "tunnel_service/ipc/reply_builders.h"
#include "tunnel_service/ipc/server/ipc_server.h"

namespace tunnelsvc {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// Exit codes of the child.
constexpr int kRefused = 0;       // closed without a reply
constexpr int kAnswered = 1;      // the server answered: the check failed
constexpr int kCannotTry = 2;     // could not switch user or connect

int tryAsNobody(const std::string& path) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    return kCannotTry;
  }
  testsupport::IpcTestClient client(path);
  if (!client.connected()) {
    return kCannotTry;
  }
  client.sendMessage(testsupport::makeMessage("getState"));
  if (client.readFrame(3s)) {
    return kAnswered;
  }
  return client.waitClosed(1s) ? kRefused : kCannotTry;
}

TEST(IpcServerPeer, UnprivilegedUserIsRefusedAndRootIsStillServed) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TempFolder dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string path = dir.file("svc.sock");
  testsupport::LogCollector logs;
  std::atomic<int> gone{0};
  IpcServerOptions options;
  options.socketPath = path;  // default policy: root or group "orbelan"
  IpcServer server([](const Message&) { return makeOkResponse(); }, logs.sink(), options);
  server.setClientGoneCallback([&] { ++gone; });
  ASSERT_TRUE(server.start());
  // Open the file mode so that only the credential check stands in the way.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::_exit(tryAsNobody(path));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kRefused);
  EXPECT_TRUE(logs.waitFor("refuse client"));
  EXPECT_TRUE(logs.contains("uid=65534"));
  EXPECT_FALSE(logs.contains("ipc: client connected"));

  testsupport::IpcTestClient root(path);
  ASSERT_TRUE(root.sendMessage(testsupport::makeMessage("getState")));
  EXPECT_TRUE(root.readMessage());
  server.stop();
  EXPECT_EQ(gone.load(), 0);  // a refused client was never served
}

}  // namespace
}  // namespace tunnelsvc
