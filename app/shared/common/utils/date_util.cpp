/*
 * Reads date texts by rewriting them until a strict parser accepts one. tryParseBackendDateTime
 * trims the text, drops the values that mean no date, and tries a list of candidates in order,
 * each through parseIso. The first that parses wins, so less altered forms come before more
 * altered ones. Any result is in local time, whatever offset the text carried.
 */
#include "app/shared/common/utils/date_util.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <vector>

namespace apputil {
namespace {

// parseIso takes at most six fraction digits, so .1234567 becomes .123456; six or fewer are left
// alone.
QString trimFractionToMicroseconds(const QString& text) {
  static const QRegularExpression longFraction(QStringLiteral(R"(\.(\d{6})\d+)"));
  QString result = text;
  const auto match = longFraction.match(result);
  if (match.hasMatch()) {
    result.replace(match.capturedStart(), match.capturedLength(), "." + match.captured(1));
  }
  return result;
}

// "+0800" becomes "+08:00"; an offset that has a colon is kept.
QString withColonOffset(const QString& offset) {
  return offset.contains(':') ? offset : offset.left(3) + ":" + offset.mid(3);
}

QString firstBlankToT(QString text) {
  const qsizetype blank = text.indexOf(' ');
  if (blank >= 0) text[blank] = 'T';
  return text;
}

bool isEmptyDateTime(const QString& text) {
  return text.isEmpty() || text.startsWith(QLatin1String("0001-01-01")) ||
         text.compare(QLatin1String("no access"), Qt::CaseInsensitive) == 0;
}

// For "2024/01/02 03:04:05.1234567 +0800 CST" the first four candidates fail on the slashes or the
// zone name. The zoneNamed match then builds "2024-01-02T03:04:05.1234567+08:00", and its trimmed
// copy parses. Duplicates are skipped so that no text is parsed twice.
std::vector<QString> dateTimeCandidates(const QString& text) {
  std::vector<QString> candidates;
  auto add = [&](const QString& candidate) {
    if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
      candidates.push_back(candidate);
    }
  };
  add(text);
  add(trimFractionToMicroseconds(text));
  const QString dashed = QString(text).replace('/', '-');
  add(dashed);
  add(trimFractionToMicroseconds(dashed));
  static const QRegularExpression zoneNamed(QStringLiteral(R"(^(.+?)\s+([+-]\d{4})\s+\S+$)"));
  if (const auto match = zoneNamed.match(dashed); match.hasMatch()) {
    const QString candidate = firstBlankToT(match.captured(1)) + withColonOffset(match.captured(2));
    add(candidate);
    add(trimFractionToMicroseconds(candidate));
  }
  // The same rewrite for an offset with no zone name after it; here the colon is optional.
  static const QRegularExpression offsetOnly(QStringLiteral(R"(^(.+?)\s+([+-]\d{2}:?\d{2})$)"));
  if (const auto match = offsetOnly.match(dashed); match.hasMatch()) {
    const QString candidate = firstBlankToT(match.captured(1)) + withColonOffset(match.captured(2));
    add(candidate);
    add(trimFractionToMicroseconds(candidate));
  }
  return candidates;
}

}  // namespace

std::optional<QDateTime> DateUtil::parseIso(const QString& text) {
  static const QRegularExpression iso(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,6}))?)?)?(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
  const auto match = iso.match(text);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  // The pattern checks only digit counts; QDate refuses dates such as 2024-02-30.
  if (!date.isValid()) {
    return std::nullopt;
  }
  // A date without a time means midnight.
  int hour = 0, minute = 0, second = 0, msec = 0;
  if (match.capturedLength(4) > 0) {
    hour = match.captured(4).toInt();
    minute = match.captured(5).toInt();
    second = match.capturedLength(6) > 0 ? match.captured(6).toInt() : 0;
    if (match.capturedLength(7) > 0) {
      // Padding makes short fractions right, and extra digits are cut, not rounded: "5" gives 500
      // and "123987" gives 123.
      msec = (match.captured(7) + "000").left(3).toInt();
    }
  }
  const QTime time(hour, minute, second, msec);
  // Refuses values such as hour 24 or second 60.
  if (!time.isValid()) {
    return std::nullopt;
  }
  const QString zone = match.captured(8);
  if (zone.isEmpty()) {
    return QDateTime(date, time);  // local
  }
  int offsetSeconds = 0;
  if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
    // "+08", "+0800" and "+08:00" all reduce to plain digits. "-0530" gives -(5 * 3600 + 30 * 60)
    // = -19800 seconds.
    const QString digits = QString(zone.mid(1)).remove(':');
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
    if (hours > 23 || minutes > 59) return std::nullopt;
    offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith('-') ? -1 : 1);
  }
  return QDateTime(date, time, QTimeZone(offsetSeconds)).toLocalTime();
}

std::optional<QDateTime> DateUtil::tryParseBackendDateTime(const QString& input) {
  const QString text = input.trimmed();
  if (isEmptyDateTime(text)) {
    return std::nullopt;
  }
  for (const QString& candidate : dateTimeCandidates(text)) {
    if (auto parsed = parseIso(candidate)) {
      return parsed;
    }
  }
  return std::nullopt;
}

QString DateUtil::formatDateTime(const QDateTime& time, const QString& pattern) { return time.toString(pattern); }

QString DateUtil::formatDateTimeStr(const QString& text, const QString& format) {
  const auto parsed = tryParseBackendDateTime(text);
  return parsed ? parsed->toString(format) : QString();
}

}  // namespace apputil
