/*
 * Checks that backend date texts are parsed to the right instant, that placeholder and unreadable
 * texts give no value, and that formatting builds on the same parsing.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/shared/common/utils/date_util.h"

namespace apputil {
namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

TEST(DateUtil, EmptyValues) {
  // Year 1 stands for no date here, and the "No Access" text is matched in either case.
  for (const char* text : {"", "   ", "0001-01-01 00:00:00", "0001-01-01T00:00:00Z", "No Access", "NO ACCESS", "nonsense"}) {
    EXPECT_EQ(DateUtil::tryParseBackendDateTime(text), std::nullopt) << text;
  }
}

TEST(DateUtil, BackendForms) {
  struct Case {
    const char* text;
    QDateTime expected;
  } cases[] = {
      {"2024-03-05T10:20:30Z", utc(2024, 3, 5, 10, 20, 30)},
      {"2024-03-05 10:20:30Z", utc(2024, 3, 5, 10, 20, 30)},
      {"2024-03-05T10:20:30.123456789Z", utc(2024, 3, 5, 10, 20, 30, 123)},
      {"2024/03/05 10:20:30 +0800", utc(2024, 3, 5, 2, 20, 30)},
      {"2024-03-05 10:20:30 +08:00", utc(2024, 3, 5, 2, 20, 30)},
      {"2024-03-05 10:20:30.5 +0800 CST", utc(2024, 3, 5, 2, 20, 30, 500)},
      {"2024-03-05T10:20:30-05:30", utc(2024, 3, 5, 15, 50, 30)},
  };
  // The offset is taken off to reach UTC: 10:20:30 +0800 is 02:20:30, and 10:20:30-05:30 is
  // 15:50:30. Fractions are cut to milliseconds, and a zone name after the offset changes nothing.
  for (const Case& c : cases) {
    const auto parsed = DateUtil::tryParseBackendDateTime(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->toUTC(), c.expected) << c.text;
    EXPECT_EQ(parsed->timeSpec(), Qt::LocalTime) << c.text;
  }
  // Without a zone the text is read as local time, so the clock reading stays 10:20 whatever zone
  // the test runs in.
  const auto local = DateUtil::tryParseBackendDateTime("2024-03-05 10:20");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->time(), QTime(10, 20));
}

TEST(DateUtil, Formatting) {
  EXPECT_EQ(DateUtil::formatDateTimeStr("2024-03-05 10:20:30"), "2024-03-05 10:20");
  // Text that cannot be parsed formats as an empty string.
  EXPECT_EQ(DateUtil::formatDateTimeStr("bad"), "");
  EXPECT_EQ(DateUtil::formatDateTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4)), "yyyy/MM/dd"), "2024/01/02");
}

}  // namespace
}  // namespace apputil
