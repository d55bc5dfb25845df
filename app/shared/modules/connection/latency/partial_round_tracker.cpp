/*
 * Builds up one merged round from partial port results and passes a node to the sample book once
 * each of its ports has an outcome. The constructor fixes which ports belong to which node. Every
 * add then merges first, works out which nodes the new results concern, and only afterwards
 * decides, so a decision sees all results received so far.
 */
#include "app/shared/modules/connection/latency/partial_round_tracker.h"

#include "app/shared/modules/connection/latency/node_latency_rules.h"
#include "app/shared/modules/connection/latency/port_sweep.h"

namespace connection {

PartialRoundTracker::PartialRoundTracker(const std::vector<NodeLatencyTarget>& targets) {
  for (const NodeLatencyTarget& target : targets) {
    groups_[target.nodeId].push_back(target);
    nodeOfKey_[portKey(target.nodeId, target.port)] = target.nodeId;
  }
}

// Any of the four outcomes counts, inconclusive included, so a port without a clear answer does
// not hold its node back.
bool PartialRoundTracker::isSettled(const std::string& key) const {
  return merged_.latencies.contains(key) || merged_.probed.contains(key) || merged_.unsupported.contains(key) ||
         merged_.inconclusive.contains(key);
}

void PartialRoundTracker::add(const NodeLatencyRound& partial, NodeSampleBook& book,
                              NodeSampleBook::NodeResultContext context) {
  std::set<std::string> touched;
  // A key outside the constructor's targets is merged but touches no node, which keeps the
  // groups_.at lookup below from throwing.
  auto touch = [&](const std::string& key) {
    if (auto it = nodeOfKey_.find(key); it != nodeOfKey_.end()) {
      touched.insert(it->second);
    }
  };
  for (const auto& [key, latency] : partial.latencies) {
    merged_.latencies.insert_or_assign(key, latency);
    touch(key);
  }
  for (const std::string& key : partial.probed) {
    merged_.probed.insert(key);
    touch(key);
  }
  for (const std::string& key : partial.unsupported) {
    merged_.unsupported.insert(key);
    touch(key);
  }
  for (const std::string& key : partial.inconclusive) {
    merged_.inconclusive.insert(key);
    touch(key);
  }
  context.partial = true;
  // Taken from the merged round rather than this partial, so it stays true once any port has
  // answered.
  context.anyAnswered = !merged_.latencies.empty();
  if (context.anyAnswered) {
    // Waiting nodes had their last port settled earlier, so this partial may not name them and
    // they must be added by hand.
    touched.insert(waiting_.begin(), waiting_.end());
  }
  for (const std::string& node : touched) {
    if (earlySettled_.contains(node)) {
      continue;
    }
    const std::vector<NodeLatencyTarget>& group = groups_.at(node);
    bool allSettled = true;
    for (const NodeLatencyTarget& target : group) {
      allSettled = allSettled && isSettled(portKey(target.nodeId, target.port));
    }
    // With ports 1 and 2, a partial covering only port 1 stops here; the one bringing port 2 goes
    // on with both results.
    if (!allSettled) {
      continue;
    }
    const NodeLatencyRound nodes = aggregateRound(group, merged_);
    if (book.applyNodeResult(node, nodes, context)) {
      earlySettled_.insert(node);
      waiting_.erase(node);
    } else {
      waiting_.insert(node);
    }
  }
}

}  // namespace connection
