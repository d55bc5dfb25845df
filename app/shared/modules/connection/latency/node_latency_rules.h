// The pure rules of the latency figures: node targets, folding a port-keyed
// round to nodes, and the history median.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/kit/clock.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/modules/connection/probe/node_latency_types.h"

namespace connection {

// One answer in a node's history; `at` is the monotonic start of its round.
struct LatencyPoint {
  int latencyMs = 0;
  kit::MonoTime at;
  bool operator==(const LatencyPoint&) const = default;
};

inline constexpr std::chrono::seconds kHistoryFreshness{30};
inline constexpr std::size_t kHistoryPoints = 3;

// Node-keyed targets (key = node id), one per valid port, port 0 when none.
std::vector<NodeLatencyTarget> toTargets(const std::vector<manager::v25::client::ServiceNode::Info>& nodes);
// The same targets keyed by port key, grouped by node id, for a round.
std::vector<NodeLatencyTarget> portTargets(const std::vector<NodeLatencyTarget>& targets);
// A node-level round (keys are node ids) from a port-keyed round; the node's
// latency is its smallest answer.
NodeLatencyRound aggregateRound(const std::vector<NodeLatencyTarget>& targets, const NodeLatencyRound& round);
// Odd count: the middle; even: the middle two's sum / 2, remainder dropped. Empty: 0.
int medianOf(std::vector<int> values);
// Points with an age of at least 0 and under 30 s.
std::vector<LatencyPoint> freshHistory(const std::vector<LatencyPoint>& history, kit::MonoTime now);

}  // namespace connection
