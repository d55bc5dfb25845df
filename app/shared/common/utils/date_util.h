// The manager's date texts: parsing the forms it sends (ISO 8601 with a blank or
// "T", fractions longer than microseconds, "/" separators, offsets with or without
// a colon and a trailing zone name) into local time, and formatting them.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace apputil {

struct DateUtil {
  static QString formatDateTime(const QDateTime& time, const QString& pattern);
  // Empty when the text does not parse.
  static QString formatDateTimeStr(const QString& text, const QString& format = QStringLiteral("yyyy-MM-dd HH:mm"));
  // None for an empty text, "0001-01-01..." and "no access" in any case.
  static std::optional<QDateTime> tryParseBackendDateTime(const QString& text);

  // One ISO 8601 reading: date, "T" or a blank, time with up to six fraction digits,
  // optional "Z" or numeric offset. Without a zone the time is local.
  static std::optional<QDateTime> parseIso(const QString& text);
};

}  // namespace apputil
