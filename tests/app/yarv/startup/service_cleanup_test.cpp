// The clean-up of system services at start over the in-memory service manager:
// what is stopped, what is removed, and the line logged for each answer.
#include "app/yarv/startup/service_cleanup.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

#include "tests/support/fake_service_manager.h"
#include "tests/support/kit/virtual_loop.h"

namespace yarv {
namespace {

using testsupport::FakeServiceManager;

// Runs the work on the calling thread before the task ends, so the calls and log lines of a
// clean-up come in one fixed order and can be compared as whole lists. The work is taken by value,
// so the coroutine holds its own copy.
kit::Task<void> inline_(std::function<void()> work) {
  work();
  co_return;
}

// Log lines and service calls are kept in two lists: each checks its own order, but not how a line
// falls between two calls.
struct CleanupRun {
  QStringList lines;
  std::vector<std::string> calls;
};

// The units are put in place before the clean-up starts. The log callback holds a reference to the
// local result, so the task has to finish inside loop.run, before the function returns.
CleanupRun cleanUp(const std::function<void(FakeServiceManager&)>& setUp, bool tunnelOnly = false) {
  testsupport::VirtualLoop loop;
  auto services = std::make_shared<FakeServiceManager>();
  setUp(*services);
  CleanupRun run;
  ServiceCleanup cleanup;
  cleanup.services = services;
  cleanup.blocking = inline_;
  cleanup.log = [&run](app::LogLevel, const QString& line) { run.lines << line; };
  EXPECT_TRUE(loop.run(tunnelOnly ? stopLeftoverTunnelService(cleanup) : serviceQuery(cleanup)));
  run.calls = services->calls;
  return run;
}

// Naming a unit is what installs it: one passed to running() or stopped() exists for the clean-up,
// while one never named gives the "does not exist" line.
void running(FakeServiceManager& s, const char* unit) { s.units[unit].running = true; }
void stopped(FakeServiceManager& s, const char* unit) { s.units[unit].running = false; }

const QString kNoYarv = "Service yarv_client does not exist";
const QString kNoOrbelan = "Service orbelan_client does not exist";

// Each row gets a fresh service manager and must match exactly, so an extra line or call fails it
// as much as a missing one.
TEST(ServiceCleanupTest, EachAnswerOfTheServiceManager) {
  struct Case {
    const char* name;
    std::function<void(FakeServiceManager&)> setUp;
    QStringList lines;
    std::vector<std::string> calls;
  };
  // The rows follow the order of the clean-up: the tunnel, then yarv_client, then orbelan_client.
  // A reload follows each successful removal instead of one at the end, so two running services
  // give stop, remove, reload twice over.
  const Case cases[] = {
      {"nothing installed", [](FakeServiceManager&) {}, {kNoYarv, kNoOrbelan}, {}},
      // A tunnel service that exists but is stopped is left alone, silently.
      {"tunnel stopped", [](FakeServiceManager& s) { stopped(s, "orbelan_tunnel.service"); }, {kNoYarv, kNoOrbelan}, {}},
      {"tunnel running",
       [](FakeServiceManager& s) { running(s, "orbelan_tunnel.service"); },
       {"Tunnel service orbelan_tunnel left running, stopping it...", "Tunnel service stopped", kNoYarv, kNoOrbelan},
       {"stop orbelan_tunnel.service"}},
      {"tunnel stop refused by polkit",
       [](FakeServiceManager& s) {
         running(s, "orbelan_tunnel.service");
         s.stopRefused = true;
         // This text must reach the log unchanged after "Failed to stop tunnel service: ". The
         // refused stop still counts as a call.
         s.refusal = "Interactive authentication required.";
       },
       {"Tunnel service orbelan_tunnel left running, stopping it...",
        "Failed to stop tunnel service: Interactive authentication required.", kNoYarv, kNoOrbelan},
       {"stop orbelan_tunnel.service"}},
      // An older service that exists but is stopped is removed without a stop.
      {"older service stopped",
       [](FakeServiceManager& s) { stopped(s, "yarv_client.service"); },
       {"Service yarv_client delete successfully", kNoOrbelan},
       {"remove yarv_client.service", "reload"}},
      {"older services running",
       [](FakeServiceManager& s) {
         running(s, "yarv_client.service");
         running(s, "orbelan_client.service");
       },
       {"Service yarv_client is currently running. Attempting to stop it...",
        "Stop service yarv_client stopped successfully", "Service yarv_client delete successfully",
        "Service orbelan_client is currently running. Attempting to stop it...",
        "Stop service orbelan_client stopped successfully", "Service orbelan_client delete successfully"},
       {"stop yarv_client.service", "remove yarv_client.service", "reload", "stop orbelan_client.service",
        "remove orbelan_client.service", "reload"}},
      // A refused stop is logged and the removal is still tried.
      {"older service stop refused",
       [](FakeServiceManager& s) {
         running(s, "orbelan_client.service");
         // No refusal text is set here, so the expected "Access denied" is the service manager's
         // own default.
         s.stopRefused = true;
       },
       {kNoYarv, "Service orbelan_client is currently running. Attempting to stop it...",
        "Failed to stop service orbelan_client: Access denied", "Service orbelan_client delete successfully"},
       {"stop orbelan_client.service", "remove orbelan_client.service", "reload"}},
      {"older service removal refused",
       [](FakeServiceManager& s) {
         stopped(s, "yarv_client.service");
         stopped(s, "orbelan_client.service");
         // The log shows this error as "Permission denied". A failed removal is not followed by a
         // reload, and the first failure does not keep the second service from being tried.
         s.removeError = 13;
       },
       {"Failed to delete service yarv_client: Permission denied",
        "Failed to delete service orbelan_client: Permission denied"},
       {"remove yarv_client.service", "remove orbelan_client.service"}},
      // systemctl cannot be started: the tunnel check gives up; an older unit
      // whose state is unknown is not stopped but still removed.
      {"systemctl missing",
       [](FakeServiceManager& s) {
         running(s, "orbelan_tunnel.service");
         running(s, "yarv_client.service");
         // orbelan_client is still reported as not existing, so that answer does not depend on
         // systemctl.
         s.toolMissing = true;
       },
       {"Tunnel service cleanup skipped: systemctl: No such file or directory",
        "Failed to query service yarv_client: systemctl: No such file or directory",
        "Service yarv_client delete successfully", kNoOrbelan},
       {"remove yarv_client.service", "reload"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CleanupRun run = cleanUp(c.setUp);
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.calls, c.calls);
  }
}

// yarv_client runs as well, which in the full clean-up would add a stop, a removal and a reload;
// here it must leave neither a call nor a line.
TEST(ServiceCleanupTest, TheTunnelCheckAloneNeverTouchesTheOlderServices) {
  const CleanupRun run = cleanUp(
      [](FakeServiceManager& s) {
        running(s, "orbelan_tunnel.service");
        running(s, "yarv_client.service");
      },
      /*tunnelOnly=*/true);
  // The inner parentheses keep the macro from splitting the list at its comma.
  EXPECT_EQ(run.lines, (QStringList{"Tunnel service orbelan_tunnel left running, stopping it...", "Tunnel service stopped"}));
  EXPECT_EQ(run.calls, std::vector<std::string>{"stop orbelan_tunnel.service"});
}

TEST(ServiceCleanupTest, BlockingCallsRunOffTheLoopAndResumeOnIt) {
  const auto loopThread = std::this_thread::get_id();
  std::thread::id workThread;
  std::thread::id resumedOn;
  // Uses the real runOffLoop, not inline_. waitFor blocks until the task ends, which keeps the
  // captured locals alive and lets the ids be read afterwards.
  QCoro::waitFor([&]() -> kit::Task<void> {
    auto running = runOffLoop([&] { workThread = std::this_thread::get_id(); });
    co_await running;
    resumedOn = std::this_thread::get_id();
  }());
  EXPECT_NE(workThread, loopThread);
  EXPECT_EQ(resumedOn, loopThread);
}

}  // namespace
}  // namespace yarv
