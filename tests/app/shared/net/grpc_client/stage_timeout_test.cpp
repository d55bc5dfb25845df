#include "app/shared/net/grpc_client/stage_timeout.h"

#include <gtest/gtest.h>

#include <vector>

namespace orbelan::net {
namespace {

using namespace std::chrono_literals;

TEST(StageTimeout, TrimsToTheTimeLeftBeforeTheDeadline) {
  std::vector<std::string> lines;
  ChannelLog log;
  log.line = [&](ChannelLogLevel, const std::string& text) { lines.push_back(text); };
  const kit::MonoTime now{};

  EXPECT_EQ(stageTimeout(std::nullopt, now, 8s, "init.getConnection", log), std::optional(8000ms));
  EXPECT_EQ(stageTimeout(now + 30s, now, 8s, "init.getConnection", log), std::optional(8000ms));
  EXPECT_TRUE(lines.empty());

  EXPECT_EQ(stageTimeout(now + 2s, now, 12s, "init.ping", log), std::optional(2000ms));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "gRPC stage timeout trimmed stage=init.ping timeout=2000ms");

  EXPECT_EQ(stageTimeout(now, now, 12s, "init.ping", log), std::nullopt);
  EXPECT_EQ(stageTimeout(now - 1s, now, 12s, "init.ping", log), std::nullopt);
}

}  // namespace
}  // namespace orbelan::net
