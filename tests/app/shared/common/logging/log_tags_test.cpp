// Tag normalisation, file tags, level labels and the level a message implies.
#include "app/shared/common/logging/log_tags.h"

#include <gtest/gtest.h>

#include <QString>

#include "app/shared/common/logging/log_level.h"
#include "tests/app/shared/common/logging/qstring_printer.h"

namespace app {
namespace {

TEST(LogTags, NormalizeTagTable) {
  const struct {
    QString tag;
    QString normalized;
  } cases[] = {
      {QString(), "APP"},
      {"   ", "APP"},
      {QString::fromUtf8("连接"), "APP"},
      {QString::fromUtf8("vpn状态"), "APP"},
      {"vpn.state", "VPN"},
      {"udp-probe", "UDP"},
      {" grpc ", "GRPC"},
      {"LoginPage", "AUTH"},
      {"account", "USER"},
      {"network", "API"},
      {"logger", "LOG"},
      {"my dialog", "LOG"},  // "dialog" holds "log", whose row comes first
      {"ui screen", "UI"},
      {"build", "UI"},  // "ui" is a flow word wherever it appears
      {"traffic stats", "TRAFFIC"},
      {"Settings", "SETTINGS"},
      {"ABCDEFGHIJKMNOPQRSTVXYZA", "ABCDEFGHIJKMNOPQRSTVXYZA"},  // 24 characters
      {"ABCDEFGHIJKMNOPQRSTVXYZAB", "APP"},                      // 25 characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeTag(c.tag), c.normalized) << c.tag.toStdString();
  }
}

TEST(LogTags, FileTagLooksAtTheMessageToo) {
  EXPECT_EQ(normalizeFileTag(u"APP", u"refresh token expired"), "AUTH");
  EXPECT_EQ(normalizeFileTag(u"VPN", u"connected"), "VPN");
  EXPECT_EQ(normalizeFileTag(u"SETTINGS", u"opened"), "SETTINGS");
  // The tag's own words come first in the text, so they win over the message's.
  EXPECT_EQ(normalizeFileTag(u"DEVICE", u"udp probe sent"), "UDP");
}

TEST(LogLevels, LabelsAndSeverityNumbers) {
  EXPECT_EQ(logLevelLabel(LogLevel::debug), "DEBUG");
  EXPECT_EQ(logLevelLabel(LogLevel::info), "INFO");
  EXPECT_EQ(logLevelLabel(LogLevel::warning), "WARNING");
  EXPECT_EQ(logLevelLabel(LogLevel::error), "ERROR");
  EXPECT_EQ(logLevelSeverity(LogLevel::debug), 5);
  EXPECT_EQ(logLevelSeverity(LogLevel::info), 9);
  EXPECT_EQ(logLevelSeverity(LogLevel::warning), 13);
  EXPECT_EQ(logLevelSeverity(LogLevel::error), 17);
  EXPECT_EQ(logLevelFromLabel("WARNING"), LogLevel::warning);
  EXPECT_FALSE(logLevelFromLabel("Warning"));
}

TEST(LogLevels, InferredFromTheMessage) {
  EXPECT_EQ(inferLevelFromMessage(u"Connect FAILED"), LogLevel::error);
  EXPECT_EQ(inferLevelFromMessage(u"timeout, then error"), LogLevel::error);  // first row wins
  EXPECT_EQ(inferLevelFromMessage(u"request timeout"), LogLevel::warning);
  EXPECT_EQ(inferLevelFromMessage(QString::fromUtf8("请求超时")), LogLevel::warning);
  EXPECT_EQ(inferLevelFromMessage(QString::fromUtf8("连接失败")), LogLevel::error);
  EXPECT_EQ(inferLevelFromMessage(u"list is empty"), LogLevel::warning);
  EXPECT_EQ(inferLevelFromMessage(u"tunnel up"), LogLevel::info);
}

}  // namespace
}  // namespace app
