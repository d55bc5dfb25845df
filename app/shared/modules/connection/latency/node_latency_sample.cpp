/*
 * Turns a node's status and optional latency into the text and colour tone to show, and supplies
 * shared samples for nodes that are unknown or unsupported. Status decides first; the number
 * matters only where the status leaves it open.
 */
#include "app/shared/modules/connection/latency/node_latency_sample.h"

namespace connection {

std::optional<QString> NodeLatencySample::displayText(const QString& timeoutText) const {
  switch (status) {
    case NodeLatencyStatus::unsupported:
      return std::nullopt;
    case NodeLatencyStatus::unknown:
      // A value kept from before stays visible.
      return latencyMs ? QStringLiteral("%1 ms").arg(*latencyMs) : QStringLiteral("--");
    case NodeLatencyStatus::ok:
      return QStringLiteral("%1 ms").arg(latencyMs.value_or(0));
    case NodeLatencyStatus::timeout:
      return timeoutText;
  }
  return std::nullopt;
}

NodeLatencyTone NodeLatencySample::tone() const {
  switch (status) {
    case NodeLatencyStatus::unsupported:
      return NodeLatencyTone::muted;
    case NodeLatencyStatus::timeout:
      return NodeLatencyTone::danger;
    case NodeLatencyStatus::unknown:
    case NodeLatencyStatus::ok:
      break;
  }
  // An unknown node that kept an earlier value is toned by that value; without one it is muted.
  if (!latencyMs) {
    return NodeLatencyTone::muted;
  }
  // 500 ms is still normal, 501 ms warns.
  return *latencyMs <= 500 ? NodeLatencyTone::normal : NodeLatencyTone::warn;
}

const NodeLatencySample& NodeLatencySample::unknownSample() {
  // Static storage lets callers hold the returned reference beyond the call.
  static const NodeLatencySample sample{};
  return sample;
}

const NodeLatencySample& NodeLatencySample::unsupportedSample() {
  static const NodeLatencySample sample{NodeLatencyStatus::unsupported, std::nullopt, std::nullopt};
  return sample;
}

}  // namespace connection
