/*
 * Checks how a log window is computed and how its ends are written as text. feedbackLogWindow
 * turns a moment, a number of days and a time zone into a start and an end, and
 * formatRfc3339WithOffset writes each with the offset valid at that moment. The tests use fixed
 * dates and named zones, so the results do not depend on the machine's clock or local zone.
 */
#include "app/shared/net/feedback/feedback_log_window.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// The date and time are wall-clock values in the named zone, not UTC.
QDateTime at(const char* zone, int y, int m, int d, int hh, int mm) {
  return QDateTime(QDate(y, m, d), QTime(hh, mm), QTimeZone(zone));
}

TEST(FeedbackLogWindowTest, Rfc3339WithTheLocalOffset) {
  struct Case {
    QDateTime time;
    const char* text;
  };
  // New York appears in winter and summer because its offset changes from -05:00 to -04:00.
  // Kathmandu and St John's cover offsets with minutes, UTC is written +00:00 and not Z, and the
  // year 987 is padded to four digits.
  const std::vector<Case> cases = {
      {at("Asia/Shanghai", 2024, 3, 5, 0, 0), "2024-03-05T00:00:00+08:00"},
      {at("America/New_York", 2024, 1, 9, 7, 5), "2024-01-09T07:05:00-05:00"},
      {at("America/New_York", 2024, 7, 9, 23, 59), "2024-07-09T23:59:00-04:00"},
      {at("UTC", 2024, 12, 31, 0, 0), "2024-12-31T00:00:00+00:00"},
      {at("Asia/Kathmandu", 2024, 3, 5, 0, 0), "2024-03-05T00:00:00+05:45"},
      {at("America/St_Johns", 2024, 1, 5, 0, 0), "2024-01-05T00:00:00-03:30"},
      {QDateTime(QDate(987, 6, 1), QTime(1, 2, 3), Qt::UTC), "0987-06-01T01:02:03+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRfc3339WithOffset(c.time), c.text);
  }
  // Milliseconds are dropped, not rounded.
  EXPECT_EQ(formatRfc3339WithOffset(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0, 999), Qt::UTC)),
            "2024-03-05T10:00:00+00:00");
}

TEST(FeedbackLogWindowTest, FromTheFirstCoveredMidnightToTomorrow) {
  const QTimeZone shanghai("Asia/Shanghai");
  // 23:30 UTC on 4 March is already 5 March in Shanghai.
  const QDateTime now(QDate(2024, 3, 4), QTime(23, 30), Qt::UTC);
  struct Case {
    int days;
    const char* start;
  };
  // The current day counts as the first, so the start lies days - 1 before it: 3 days back from 5
  // March gives 3 March, and 7 gives 28 February, as 2024 has a 29th. Values below 1 act like 1.
  for (const Case& c : std::vector<Case>{{-3, "2024-03-05T00:00:00+08:00"},
                                         {0, "2024-03-05T00:00:00+08:00"},
                                         {1, "2024-03-05T00:00:00+08:00"},
                                         {3, "2024-03-03T00:00:00+08:00"},
                                         {7, "2024-02-28T00:00:00+08:00"}}) {
    SCOPED_TRACE(c.days);
    const FeedbackLogWindow window = feedbackLogWindow(now, c.days, shanghai);
    EXPECT_EQ(formatRfc3339WithOffset(window.start), c.start);
    EXPECT_EQ(formatRfc3339WithOffset(window.end), "2024-03-06T00:00:00+08:00");
  }
}

TEST(FeedbackLogWindowTest, DaylightSavingDaysAreCoveredWhole) {
  // New York springs forward on 10 March 2024: that day has 23 hours.
  const QTimeZone newYork("America/New_York");
  // The two ends carry different offsets, so the two days last 47 hours; subtracting 48 hours from
  // the end would miss the midnight of 9 March.
  const FeedbackLogWindow spring = feedbackLogWindow(at("America/New_York", 2024, 3, 10, 12, 0), 2, newYork);
  EXPECT_EQ(formatRfc3339WithOffset(spring.start), "2024-03-09T00:00:00-05:00");
  EXPECT_EQ(formatRfc3339WithOffset(spring.end), "2024-03-11T00:00:00-04:00");

  // Santiago skips from 00:00 to 01:00 on 8 September 2024: the day starts at 01:00.
  const QTimeZone santiago("America/Santiago");
  const FeedbackLogWindow gap = feedbackLogWindow(at("America/Santiago", 2024, 9, 8, 12, 0), 1, santiago);
  EXPECT_EQ(formatRfc3339WithOffset(gap.start), "2024-09-08T01:00:00-03:00");
  EXPECT_EQ(formatRfc3339WithOffset(gap.end), "2024-09-09T00:00:00-03:00");
}

}  // namespace
}  // namespace app
