// Texts of the connection screen that are worked out rather than looked up.
#pragma once

#include <QString>

#include <cstdint>
#include <utility>

#include "app/kit/clock.h"

namespace connection {

// The label without one trailing ":" or "：" and the white space behind it.
QString trimTrailingColon(const QString& label);
// "<label>：<n>" for a label with Chinese characters, else "<label>: <n>".
QString buildCountLabel(const QString& label, int64_t count);
// The trimmed text, or "--" when it is empty or "null" in any case.
QString displayName(const QString& text);
// "12 KB/s" -> ("12", "KB/s"); a text without white space -> (the text, "").
std::pair<QString, QString> splitTrafficSpeed(const QString& text);
// Hours not wrapped at 24: "03:05:09", "100:00:00".
QString formatDuration(std::chrono::milliseconds duration);
// The elapsed time shown for a connection made at `connectedAtMs`, at `nowMs`.
QString stopwatchText(bool running, int64_t connectedAtMs, int64_t nowMs);
// "23 ms", or "-- ms" when unhealthy or without a figure.
QString tunnelLatencyText(bool unhealthy, int latencyMs);

}  // namespace connection
