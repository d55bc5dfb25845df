// The per-node figures of one network: samples, answer history and miss counts,
// and the rule that turns one node's result of a round into its sample.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/kit/observable.h"
#include "app/shared/modules/connection/latency/node_latency_rules.h"
#include "app/shared/modules/connection/latency/node_latency_sample.h"

namespace connection {

class NodeSampleBook {
 public:
  struct NodeResultContext {
    kit::MonoTime roundStart;
    kit::MonoTime now;
    qint64 nowWallMs = 0;
    bool partial = false;
    bool anyAnswered = false;  // some node answered so far in this round
  };

  // Applies the node-level round to one node; true when the node is settled.
  bool applyNodeResult(const std::string& nodeId, const NodeLatencyRound& nodes, const NodeResultContext& context);

  const NodeLatencySample& sampleFor(const std::string& nodeId) const;
  void clear();

  kit::ObservableMap<std::string, NodeLatencySample> samples;
  std::map<std::string, std::vector<LatencyPoint>> history;
  std::map<std::string, int> missCounts;
};

}  // namespace connection
