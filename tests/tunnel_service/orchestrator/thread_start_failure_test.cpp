// A thread that cannot be started makes start() fail instead of throwing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tests/support/root_guard.h"
#include "tests/tunnel_service/orchestrator/fake_engines.h"
#include "tunnel_service/orchestrator/orchestrator.h"

namespace tunnelsvc::testing {
namespace {

// In a child: as an unprivileged user with no room for another thread.
int startWithoutThreads() {
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0 || setuid(65534) != 0) return 3;
  std::vector<std::string> logs;
  FakeEngines fakes;
  Orchestrator orchestrator([&](const std::string& line) { logs.push_back(line); }, {}, fakes.make());
  const bool started = orchestrator.start();
  orchestrator.shutdown();
  bool logged = false;
  for (const auto& line : logs) logged |= line.rfind("orchestrator: failed to start worker thread", 0) == 0;
  return !started && logged ? 0 : 1;
}

TEST(OrchestratorThreadStart, FailureIsReportedNotThrown) {
  ORBELAN_REQUIRE_ROOT();
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(_exit(startWithoutThreads()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tunnelsvc::testing
