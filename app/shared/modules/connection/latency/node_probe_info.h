// Node entries of the probe info sent to the manager with a tunnel open or a
// port-health report, in message and in channel-map form.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/generated/manager_client.pb.h"
#include "ui_engine/codec/value.h"

namespace connection {

struct NodeProbeInfoEntry {
  std::string serviceNodeId;
  double latency = 0;     // ms
  qint64 measureAt = 0;   // seconds since the Unix epoch
  bool operator==(const NodeProbeInfoEntry&) const = default;
};

// Latencies of a network measured before it becomes the current one.
struct PrimedProbe {
  std::string networkId;
  std::vector<std::string> nodeIds;      // ordered, no repeats
  std::map<std::string, int> latencies;  // node id -> ms; empty until the prime finishes
  std::optional<qint64> atMs;            // wall clock
  std::uint64_t serial = 0;              // tells a prime from the one that replaced it
};

// Milliseconds since the Unix epoch to whole seconds, remainder dropped.
inline qint64 epochSeconds(qint64 ms) { return ms / 1000; }

std::vector<NodeProbeInfoEntry> primedEntries(const PrimedProbe& primed);
std::vector<manager::v25::client::Connection::ProbeInfo> toProbeInfo(const std::vector<NodeProbeInfoEntry>& entries);
// {"serviceNodeId": text, "latency": double, "measureAt": integer} per entry.
uiengine::ValueList toChannelPayload(const std::vector<NodeProbeInfoEntry>& entries);

}  // namespace connection
