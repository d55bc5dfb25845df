/*
 * Captures what the grpclog helpers write and compares level, tag and text with the expected
 * lines. The main rule is that a manager's host and port appear only if the host is on the
 * approved list; otherwise the line says no more than "custom".
 */
#include "app/shared/net/grpc_client/grpc_log.h"

#include "tests/app/shared/net/support/app_log_capture.h"

#include <gtest/gtest.h>

namespace orbelan::net {
namespace {

class GrpcLogTest : public ::testing::Test {
 protected:
  // The approved hosts are set through a static call and outlast the fixture, so TearDown empties
  // the list to keep it from later tests.
  void SetUp() override { app::GovernedLogEvent::setApprovedManagerHosts({"manager.orbelan.example", "yarv.orbelan.example"}); }
  void TearDown() override { app::GovernedLogEvent::setApprovedManagerHosts({}); }
  testsupport::VirtualLoop loop;
  testsupport::AppLogCapture log{loop};
};

TEST_F(GrpcLogTest, JoinEventNamesOnlyAnOfficialManager) {
  // A host is compared after trimming and lower-casing: "  YARV.Orbelan.Example " is logged as
  // yarv.orbelan.example. Ports 0 and 65536 lie outside 1 to 65535 and make even an approved host
  // count as custom.
  struct Case {
    std::string host;
    int port;
    std::string line;
  } cases[] = {
      {"manager.orbelan.example", 443, "connection.init.succeeded managerSource=official managerHost=manager.orbelan.example managerPort=443"},
      {"  YARV.Orbelan.Example ", 7926, "connection.init.succeeded managerSource=official managerHost=yarv.orbelan.example managerPort=7926"},
      {"manager.orbelan.example", 0, "connection.init.succeeded managerSource=custom"},
      {"manager.orbelan.example", 65536, "connection.init.succeeded managerSource=custom"},
      {"my-company-manager.example", 443, "connection.init.succeeded managerSource=custom"},
      {"10.0.0.5", 7926, "connection.init.succeeded managerSource=custom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    log.clear();
    grpclog::initSucceeded(c.host, c.port);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << log.dump();
    EXPECT_EQ(lines[0].level, "INFO");
    EXPECT_EQ(lines[0].tag, "GRPC");
    // The expected text goes through the same sanitizer, so the comparison also holds where the
    // sanitizer changes a line.
    EXPECT_EQ(lines[0].message, app::sanitizeFileMessage(QString::fromStdString(c.line)).toStdString());
  }
}

TEST_F(GrpcLogTest, FailureEventsCarryTheirKindAndLevel) {
  grpclog::event(app::LogEventName::connectionInitFailed, app::LogLevel::warning, app::LogEventErrorKind::timeout);
  grpclog::event(app::LogEventName::connectionReconnectFailed, app::LogLevel::error,
                 app::LogEventErrorKind::serviceUnavailable);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << log.dump();
  EXPECT_EQ(lines[0].level, "WARNING");
  EXPECT_EQ(lines[0].message, "connection.init.failed errorKind=timeout");
  // The kind is written in snake case, unlike its enum name serviceUnavailable.
  EXPECT_EQ(lines[1].level, "ERROR");
  EXPECT_EQ(lines[1].message, "connection.reconnect.failed errorKind=service_unavailable");
}

}  // namespace
}  // namespace orbelan::net
