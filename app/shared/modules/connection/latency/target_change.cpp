/*
 * Compares two target lists at two levels: per port key to find changed nodes, and per node to
 * find those whose endpoint stayed the same. The lookup maps hold pointers into the caller's
 * vectors and live only for the call.
 */
#include "app/shared/modules/connection/latency/target_change.h"

#include "app/shared/modules/connection/latency/port_sweep.h"

namespace connection {

namespace {

using ByKey = std::map<std::string, const NodeLatencyTarget*>;

bool sameEndpoint(const NodeLatencyTarget& a, const NodeLatencyTarget& b) {
  return a.host == b.host && a.protocol == b.protocol;
}

}  // namespace

TargetChange compareTargets(const std::vector<NodeLatencyTarget>& before, const std::vector<NodeLatencyTarget>& after) {
  TargetChange change;
  ByKey oldByKey;
  ByKey newByKey;
  std::map<std::string, const NodeLatencyTarget*> oldByNode;
  std::map<std::string, const NodeLatencyTarget*> newByNode;
  for (const NodeLatencyTarget& target : before) {
    oldByKey[portKey(target.nodeId, target.port)] = &target;
    // A node with several ports keeps its last target here, while oldByKey keeps one entry per
    // port.
    oldByNode[target.nodeId] = &target;
    change.oldNodes.insert(target.nodeId);
  }
  for (const NodeLatencyTarget& target : after) {
    newByKey[portKey(target.nodeId, target.port)] = &target;
    newByNode[target.nodeId] = &target;
    change.newNodes.insert(target.nodeId);
  }
  change.sameNodes = change.oldNodes == change.newNodes;

  auto check = [&](const NodeLatencyTarget& target) {
    const std::string key = portKey(target.nodeId, target.port);
    auto oldIt = oldByKey.find(key);
    auto newIt = newByKey.find(key);
    // The missing-key tests come first, so both iterators are valid when the endpoints are
    // compared.
    if (oldIt == oldByKey.end() || newIt == newByKey.end() || !sameEndpoint(*oldIt->second, *newIt->second)) {
      change.changed.insert(target.nodeId);
    }
  };
  for (const NodeLatencyTarget& target : after) {
    check(target);
  }
  // The second pass catches ports that exist only in the old list, such as those of a removed
  // node.
  for (const NodeLatencyTarget& target : before) {
    check(target);
  }
  // A node can be in both sets: moving its port from 80 to 81 on the same host marks it changed
  // and also sameEndpoint.
  for (const auto& [node, target] : newByNode) {
    auto oldIt = oldByNode.find(node);
    if (oldIt != oldByNode.end() && sameEndpoint(*oldIt->second, *target)) {
      change.sameEndpoint.insert(node);
    }
  }
  return change;
}

}  // namespace connection
