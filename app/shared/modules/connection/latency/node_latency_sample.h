// One node's latency figure as the screens and the tray show it.
#pragma once

#include <QString>

#include <optional>

namespace connection {

enum class NodeLatencyStatus { unsupported, unknown, ok, timeout };
enum class NodeLatencyTone { normal, warn, danger, muted };

struct NodeLatencySample {
  NodeLatencyStatus status = NodeLatencyStatus::unknown;
  std::optional<int> latencyMs;
  std::optional<qint64> measuredAtMs;  // wall clock

  // `timeoutText` is the translation of "connectionLatencyTimeout"; none: show nothing.
  std::optional<QString> displayText(const QString& timeoutText) const;
  NodeLatencyTone tone() const;

  static const NodeLatencySample& unknownSample();
  static const NodeLatencySample& unsupportedSample();
  bool operator==(const NodeLatencySample&) const = default;
};

}  // namespace connection
