// Time stamps of log lines: local time, "yyyy-MM-dd HH:mm:ss.SSS".
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace app {

QString formatLocalLogTime(const QDateTime& time);
QString formatLocalLogTime(std::int64_t msSinceEpoch);

// The local time text of an instant and its local date.
struct LocalLogStamp {
  QString text;
  QDate date;
};
LocalLogStamp localLogStamp(std::int64_t msSinceEpoch);

// "yyyyMMdd" of the local date.
QString formatLogFileDate(const QDate& date);

}  // namespace app
