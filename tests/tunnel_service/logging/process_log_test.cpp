#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tunnel_service/logging/log_test_support.h"
#include "tunnel_service/logging/log.h"
#include "tunnel_service/logging/log_sink.h"

namespace tunnelsvc {
namespace {

class ProcessLogTest : public ::testing::Test {
 protected:
  void SetUp() override { resetProcessServiceLog(harness.environment()); }
  void TearDown() override { resetProcessServiceLog(); }
  testing::LogHarness harness;
};

TEST_F(ProcessLogTest, FreeFunctionsDriveTheSharedLog) {
  const LogSink sink = logMessage;
  setLogConsoleMode(true);
  sink("before");
  setLoggingEnabled(true);
  sink("orchestrator: state -> connected peer(x)");
  EXPECT_EQ(harness.console->lines(),
            std::vector<std::string>{"[yarv-tunnel-svc] orchestrator: state -> connected peer(<hidden>)\n"});
}

TEST_F(ProcessLogTest, ResetStartsSwitchedOffAgain) {
  setLoggingEnabled(true);
  logMessage("pending");
  EXPECT_EQ(processServiceLog().pendingLines().size(), 1u);
  resetProcessServiceLog(harness.environment());
  logMessage("ignored");
  EXPECT_TRUE(processServiceLog().pendingLines().empty());
  EXPECT_EQ(harness.debugger->lines().size(), 1u);
}

}  // namespace
}  // namespace tunnelsvc
