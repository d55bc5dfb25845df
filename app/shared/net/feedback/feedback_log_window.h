#pragma once

// The period that the log files attached to a feedback cover, in the time form the
// manager reads: local date and time with the numeric offset, no fraction.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace app {

// "2024-03-05T00:00:00+08:00": the date and time as `time` holds them and its offset
// from UTC ("+" for zero or east, "-" for west; whole minutes).
QString formatRfc3339WithOffset(const QDateTime& time);

struct FeedbackLogWindow {
  QDateTime start;  // midnight starting the first covered day
  QDateTime end;    // midnight after today
};

// Today is `now`'s date in `zone`; the window starts (logDays - 1) days before it
// (today for 1 or fewer) and ends at the start of tomorrow. Days are calendar days,
// so a day with a daylight-saving change is still covered whole.
FeedbackLogWindow feedbackLogWindow(const QDateTime& now, int logDays,
                                    const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace app
