/*
 * Carries a round from the node list to a figure per node. toTargets expands each node into one
 * target per port, portTargets rekeys those so that ports of one node stay apart during a round,
 * and aggregateRound folds the port results back to node ids. It rebuilds each key with portKey,
 * so its targets need the same node ids and ports as the probed ones. freshHistory and medianOf
 * smooth the answers of successive rounds.
 */
#include "app/shared/modules/connection/latency/node_latency_rules.h"

#include <algorithm>

#include "app/shared/modules/connection/latency/port_sweep.h"

namespace connection {

std::vector<NodeLatencyTarget> toTargets(const std::vector<manager::v25::client::ServiceNode::Info>& nodes) {
  std::vector<NodeLatencyTarget> targets;
  for (const auto& node : nodes) {
    if (node.id().empty()) {
      continue;
    }
    std::vector<std::int64_t> candidates;
    // A filled port list replaces the single port even when none of its entries is valid.
    if (node.probeports_size() > 0) {
      candidates.assign(node.probeports().begin(), node.probeports().end());
    } else {
      candidates.push_back(node.probeport());
    }
    std::vector<int> ports;
    for (std::int64_t port : candidates) {
      // The range is checked before the narrowing cast, and a repeat would yield two targets with
      // one port key: 443, 0, 443, 70000 leaves just 443.
      if (port >= 1 && port <= 65535 && std::find(ports.begin(), ports.end(), port) == ports.end()) {
        ports.push_back(static_cast<int>(port));
      }
    }
    if (ports.empty()) {
      ports.push_back(0);  // comes back unsupported: the node shows no latency
    }
    const NodeProbeProtocol protocol = probeProtocolOf(node.probeprotocol());
    for (int port : ports) {
      targets.push_back({node.id(), QString::fromStdString(node.publicip()), port, protocol, node.id()});
    }
  }
  return targets;
}

std::vector<NodeLatencyTarget> portTargets(const std::vector<NodeLatencyTarget>& targets) {
  std::vector<NodeLatencyTarget> keyed = targets;
  for (NodeLatencyTarget& target : keyed) {
    target.key = portKey(target.nodeId, target.port);
  }
  return keyed;
}

NodeLatencyRound aggregateRound(const std::vector<NodeLatencyTarget>& targets, const NodeLatencyRound& round) {
  NodeLatencyRound nodes;
  nodes.bypassUnavailable = round.bypassUnavailable;
  for (const NodeLatencyTarget& target : targets) {
    const std::string key = portKey(target.nodeId, target.port);
    const std::string& node = target.nodeId;
    if (auto it = round.latencies.find(key); it != round.latencies.end()) {
      // emplace keeps an existing entry, so a second answering port has to be merged by hand: 80
      // then 45 gives 45.
      auto [slot, inserted] = nodes.latencies.emplace(node, it->second);
      if (!inserted) {
        slot->second = std::min(slot->second, it->second);
      }
    }
    const bool probed = round.probed.contains(key);
    const bool unsupported = round.unsupported.contains(key);
    if (probed) {
      nodes.probed.insert(node);
    }
    if (unsupported) {
      nodes.unsupported.insert(node);
    }
    // A port the round says nothing about counts as inconclusive, so that silence is not taken for
    // a miss.
    if (round.inconclusive.contains(key) || (!probed && !unsupported)) {
      nodes.inconclusive.insert(node);
    }
  }
  // One probed port outweighs unsupported siblings; otherwise the node would count as unsupported
  // despite an answer.
  for (const std::string& node : nodes.probed) {
    nodes.unsupported.erase(node);
  }
  // An answer on one port settles the node, whatever its other ports left open.
  for (const auto& [node, latency] : nodes.latencies) {
    nodes.inconclusive.erase(node);
  }
  return nodes;
}

int medianOf(std::vector<int> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) {
    return values[middle];
  }
  // For 40 and 45 this gives 42.
  return (values[middle - 1] + values[middle]) / 2;
}

std::vector<LatencyPoint> freshHistory(const std::vector<LatencyPoint>& history, kit::MonoTime now) {
  std::vector<LatencyPoint> fresh;
  for (const LatencyPoint& point : history) {
    const auto age = now - point.at;
    if (age >= kit::Duration(0) && age < kHistoryFreshness) {
      fresh.push_back(point);
    }
  }
  return fresh;
}

}  // namespace connection
