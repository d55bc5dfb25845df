// The connection module's lines and governed events reach the application log:
// levels, tags and the file-only target as the in-memory log and console show them.
#include "app/shared/modules/connection/allowed_ips/connection_log.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/shared/common/logging/log_utils.h"
#include "app/shared/modules/connection/allowed_ips/calculate_allowed_ips.h"
#include "tests/support/kit/virtual_loop.h"

namespace connection {
namespace {

class ConnectionLogToAppLog : public ::testing::Test {
 protected:
  ConnectionLogToAppLog() {
    loop.clock().setWallTime(QDateTime(QDate(2026, 1, 1), QTime(9, 15, 2, 117), Qt::UTC));
    // No confirmed account yet: lines are kept in memory and wait for a file.
    EXPECT_TRUE(loop.run(logs.setLoggingEnabled(false)));
  }
  ~ConnectionLogToAppLog() override {
    logs.waitForFileWrites();
    loop.drain();
  }
  QStringList memoryLines() {
    QStringList out;
    for (const QString& l : logs.memoryLog().text().split('\n', Qt::SkipEmptyParts)) out << l.section(' ', 2);
    return out;
  }

  QTemporaryDir dir;
  testsupport::VirtualLoop loop;
  app::LogUtils logs{app::LogUtils::Options{dir.path() + "/logs", nullptr, nullptr}};
};

TEST_F(ConnectionLogToAppLog, BadClientAddressIsAGovernedErrorEvent) {
  AllowedIpsInputs in;
  in.serverAddress = "10.20.1.7:51820";
  in.routedNetwork = "10.20.0.0/22";
  in.serviceVirtualIP = "10.99.0.1";
  in.clientVirtualIP = "10.99.x.4";
  auto result = loop.run(calculateAllowedIPs(in, nullptr, ConnectionLog::into(logs)));
  ASSERT_TRUE(result && result->ok());
  const QStringList lines = memoryLines();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), "[ERROR] [VPN] connection.address.parse.failed errorKind=unknown");
  EXPECT_TRUE(lines.last().startsWith("[INFO] [APP] Actual allowed IPs calculated: ")) << lines.last().toStdString();
}

TEST_F(ConnectionLogToAppLog, FileOnlyLinesSkipTheConsole) {
  logs.setConsoleEnabled(true);
  const ConnectionLog log = ConnectionLog::into(logs);
  testing::internal::CaptureStderr();
  log.fileOnly("Visible network count checked", "network.count");
  log.warning("connection snapshot read failed: disk", "VPN");
  const std::string console = testing::internal::GetCapturedStderr();
  // "network.count" is filed under the API flow.
  EXPECT_EQ(memoryLines(), (QStringList{"[INFO] [API] Visible network count checked",
                                        "[WARNING] [VPN] connection snapshot read failed: disk"}));
  EXPECT_EQ(console.find("Visible network count checked"), std::string::npos);
  EXPECT_NE(console.find("[WARNING] [VPN] connection snapshot read failed: disk"), std::string::npos) << console;
}

}  // namespace
}  // namespace connection
