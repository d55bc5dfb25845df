/*
 * Builds the node entries of the probe info from a primed measurement, then converts such entries
 * to protobuf messages or to channel maps. Both conversions keep the entry order and carry the
 * same three values.
 */
#include "app/shared/modules/connection/latency/node_probe_info.h"

namespace connection {

std::vector<NodeProbeInfoEntry> primedEntries(const PrimedProbe& primed) {
  std::vector<NodeProbeInfoEntry> entries;
  entries.reserve(primed.nodeIds.size());
  const qint64 at = primed.atMs ? epochSeconds(*primed.atMs) : 0;
  // Walking nodeIds rather than the latencies keeps the order and gives a node without an answer
  // an entry too, with latency 0. While the prime still runs, that is the case for each node.
  for (const std::string& id : primed.nodeIds) {
    auto it = primed.latencies.find(id);
    entries.push_back({id, it == primed.latencies.end() ? 0.0 : static_cast<double>(it->second), at});
  }
  return entries;
}

std::vector<manager::v25::client::Connection::ProbeInfo> toProbeInfo(const std::vector<NodeProbeInfoEntry>& entries) {
  std::vector<manager::v25::client::Connection::ProbeInfo> infos;
  infos.reserve(entries.size());
  for (const NodeProbeInfoEntry& entry : entries) {
    auto& info = infos.emplace_back();
    info.set_servicenodeid(entry.serviceNodeId);
    info.set_latency(entry.latency);
    info.set_measureat(entry.measureAt);
  }
  return infos;
}

uiengine::ValueList toChannelPayload(const std::vector<NodeProbeInfoEntry>& entries) {
  uiengine::ValueList payload;
  payload.reserve(entries.size());
  for (const NodeProbeInfoEntry& entry : entries) {
    uiengine::ValueMap map;
    map.append(uiengine::Value("serviceNodeId"), uiengine::Value(entry.serviceNodeId));
    map.append(uiengine::Value("latency"), uiengine::Value(entry.latency));
    // qint64 and std::int64_t can be distinct types of equal width, so the cast fixes which one
    // Value receives.
    map.append(uiengine::Value("measureAt"), uiengine::Value(static_cast<std::int64_t>(entry.measureAt)));
    payload.emplace_back(std::move(map));
  }
  return payload;
}

}  // namespace connection
