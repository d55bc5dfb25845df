/*
 * Computes the calendar-day window of attached logs and formats its times with a numeric UTC
 * offset.
 */
#include "app/shared/net/feedback/feedback_log_window.h"

#include <fmt/format.h>

#include <cstdlib>

namespace app {

QString formatRfc3339WithOffset(const QDateTime& time) {
  const QDate date = time.date();
  const QTime clock = time.time();
  const int offsetSeconds = time.offsetFromUtc();
  // The sign is printed separately, so the split works on the absolute value: -12600 seconds gives
  // 210 minutes and "-03:30".
  const int offsetMinutes = std::abs(offsetSeconds) / 60;
  const std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", date.year(), date.month(), date.day(),
                  clock.hour(), clock.minute(), clock.second(), offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60,
                  offsetMinutes % 60);
  return QString::fromStdString(text);
}

FeedbackLogWindow feedbackLogWindow(const QDateTime& now, int logDays, const QTimeZone& zone) {
  const QDate today = now.toTimeZone(zone).date();
  // With logDays 3 on 5 March, the window runs from 3 March to the start of 6 March.
  const int earlierDays = logDays > 1 ? logDays - 1 : 0;
  // startOfDay: the first moment of the day, also where midnight falls into a gap.
  return FeedbackLogWindow{today.addDays(-earlierDays).startOfDay(zone), today.addDays(1).startOfDay(zone)};
}

}  // namespace app
