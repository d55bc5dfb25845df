/*
 * Checks that a stage gets its own limit or the time left before the deadline, whichever is
 * shorter, and that trimming is logged as a warning.
 */
#include "app/shared/net/grpc_client/stage_timeout.h"

#include "tests/app/shared/net/support/app_log_capture.h"

#include <gtest/gtest.h>

#include <vector>

namespace orbelan::net {
namespace {

using namespace std::chrono_literals;

TEST(StageTimeout, TrimsToTheTimeLeftBeforeTheDeadline) {
  testsupport::VirtualLoop loop;
  testsupport::AppLogCapture log(loop);
  const kit::MonoTime now{};

  EXPECT_EQ(stageTimeout(std::nullopt, now, 8s, "init.getConnection"), std::optional(8000ms));
  EXPECT_EQ(stageTimeout(now + 30s, now, 8s, "init.getConnection"), std::optional(8000ms));
  // Without a deadline, or with 30 s left for an 8 s stage, nothing is trimmed or logged.
  EXPECT_TRUE(log.lines().empty());

  EXPECT_EQ(stageTimeout(now + 2s, now, 12s, "init.ping"), std::optional(2000ms));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "WARNING");
  EXPECT_EQ(lines[0].message, app::sanitizeFileMessage(u"gRPC stage timeout trimmed stage=init.ping timeout=2000ms").toStdString());

  // With no time left the answer is nullopt, not a zero timeout.
  EXPECT_EQ(stageTimeout(now, now, 12s, "init.ping"), std::nullopt);
  EXPECT_EQ(stageTimeout(now - 1s, now, 12s, "init.ping"), std::nullopt);
}

}  // namespace
}  // namespace orbelan::net
