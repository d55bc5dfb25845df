#include "app/shared/common/logging/log_time_format.h"

#include <fmt/format.h>

namespace app {

namespace {

// Fixed digits, no locale: the file format must not follow the user's settings.
QString formatParts(const QDate& date, const QTime& time) {
  char buffer[32];
  const auto end = fmt::format_to_n(buffer, sizeof(buffer), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", date.year(),
                                    date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec());
  return QString::fromLatin1(buffer, static_cast<qsizetype>(end.size));
}

}  // namespace

QString formatLocalLogTime(const QDateTime& time) {
  const QDateTime local = time.toLocalTime();
  return formatParts(local.date(), local.time());
}

QString formatLocalLogTime(std::int64_t msSinceEpoch) {
  return formatLocalLogTime(QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC));
}

QString formatLogFileDate(const QDate& date) {
  char buffer[16];
  const auto end = fmt::format_to_n(buffer, sizeof(buffer), "{:04}{:02}{:02}", date.year(), date.month(), date.day());
  return QString::fromLatin1(buffer, static_cast<qsizetype>(end.size));
}

}  // namespace app
