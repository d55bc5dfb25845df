// What changed between the node targets of two node lists: which nodes are new,
// gone, or have a moved port, host or protocol.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/shared/modules/connection/probe/node_latency_types.h"

namespace connection {

struct TargetChange {
  std::set<std::string> oldNodes;
  std::set<std::string> newNodes;
  // Both lists name the same nodes (ports, hosts or protocols may differ).
  bool sameNodes = false;
  // Nodes with a port key on one side only, or another host or protocol.
  std::set<std::string> changed;
  // Nodes listed on both sides whose host or protocol is the same (the last
  // target of each node compared); their old figure may be kept.
  std::set<std::string> sameEndpoint;
};

TargetChange compareTargets(const std::vector<NodeLatencyTarget>& before, const std::vector<NodeLatencyTarget>& after);

}  // namespace connection
