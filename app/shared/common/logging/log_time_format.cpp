#include "app/shared/common/logging/log_time_format.h"

#include <fmt/format.h>

#include <limits>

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

QString formatLocalLogTime(const QDateTime& time) { return localLogStamp(time.toMSecsSinceEpoch()).text; }

QString formatLocalLogTime(std::int64_t msSinceEpoch) { return localLogStamp(msSinceEpoch).text; }

LocalLogStamp localLogStamp(std::int64_t msSinceEpoch) {
  // Converting to local time looks at the zone files on every call; a zone's offset
  // changes only on whole seconds, so the text up to the seconds is kept per second.
  thread_local std::int64_t cachedSecond = std::numeric_limits<std::int64_t>::min();
  thread_local QString cachedPrefix;
  thread_local QDate cachedDate;
  thread_local QByteArray cachedZone;
  const std::int64_t second = msSinceEpoch >= 0 ? msSinceEpoch / 1000 : (msSinceEpoch - 999) / 1000;
  const int millis = static_cast<int>(msSinceEpoch - second * 1000);
  const QByteArray zone = qgetenv("TZ");
  if (second != cachedSecond || zone != cachedZone) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(second, Qt::UTC).toLocalTime();
    cachedPrefix = formatParts(local.date(), local.time()).left(19);
    cachedDate = local.date();
    cachedSecond = second;
    cachedZone = zone;
  }
  char buffer[8];
  const auto end = fmt::format_to_n(buffer, sizeof(buffer), ".{:03}", millis);
  return {cachedPrefix + QLatin1StringView(buffer, static_cast<qsizetype>(end.size)), cachedDate};
}

QString formatLogFileDate(const QDate& date) {
  char buffer[16];
  const auto end = fmt::format_to_n(buffer, sizeof(buffer), "{:04}{:02}{:02}", date.year(), date.month(), date.day());
  return QString::fromLatin1(buffer, static_cast<qsizetype>(end.size));
}

}  // namespace app
