/*
 * Pure text functions that turn labels, counts, speeds, durations and latencies into displayable
 * strings. They share no changing state and may be called in any order. Missing or out-of-range
 * input gives a placeholder or zero instead of an error.
 */
#include "app/shared/modules/connection/screen/connection_screen_texts.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace connection {

QString trimTrailingColon(const QString& label) {
  static const QRegularExpression kTrailing(QStringLiteral("[:：]\\s*$"));
  QString out = label;
  return out.remove(kTrailing);
}

QString buildCountLabel(const QString& label, int64_t count) {
  const QString base = trimTrailingColon(label);
  // One character from U+4E00 to U+9FFF anywhere in the label is enough to choose the full-width
  // colon.
  const bool chinese =
      std::any_of(base.begin(), base.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
  return base + (chinese ? QStringLiteral("：") : QStringLiteral(": ")) + QString::number(count);
}

QString displayName(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || trimmed.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) {
    return QStringLiteral("--");
  }
  return trimmed;
}

std::pair<QString, QString> splitTrafficSpeed(const QString& text) {
  static const QRegularExpression kSpace(QStringLiteral("\\s+"));
  const QStringList parts = text.trimmed().split(kSpace);
  // The input comes back untrimmed here, so " 5 " gives (" 5 ", "").
  if (parts.size() < 2) return {text, QString()};
  return {parts.front(), parts.mid(1).join(QLatin1Char(' '))};
}

QString formatDuration(std::chrono::milliseconds duration) {
  // Part seconds are dropped: 11109999 ms is 11109 s, which gives 3 h, 185 % 60 = 5 min and 9 s,
  // "03:05:09".
  const int64_t seconds = std::max<int64_t>(0, duration.count() / 1000);
  auto two = [](int64_t n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
  return two(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') + two(seconds % 60);
}

QString stopwatchText(bool running, int64_t connectedAtMs, int64_t nowMs) {
  if (!running || connectedAtMs <= 0) return QStringLiteral("00:00:00");
  // A start time later than `nowMs`, as after the clock is set back, shows zero.
  return formatDuration(std::chrono::milliseconds(std::max<int64_t>(0, nowMs - connectedAtMs)));
}

QString tunnelLatencyText(bool unhealthy, int latencyMs) {
  if (unhealthy || latencyMs < 1) return QStringLiteral("-- ms");
  return QString::number(latencyMs) + QStringLiteral(" ms");
}

}  // namespace connection
