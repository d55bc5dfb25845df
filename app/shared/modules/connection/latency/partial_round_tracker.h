// Settles nodes early from the partial results of a pooled round: a node's
// sample is applied as soon as all of its ports are settled, at most once per
// round. A node that missed before anyone answered waits and is settled by the
// first later partial that carries an answer. Only the nodes touched by a
// partial (and the waiting ones, once someone answered) are looked at, so a
// round costs no more than its partials.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/shared/modules/connection/latency/node_sample_book.h"
#include "app/shared/modules/connection/probe/node_latency_types.h"

namespace connection {

class PartialRoundTracker {
 public:
  // `targets` are node-keyed (key = node id).
  explicit PartialRoundTracker(const std::vector<NodeLatencyTarget>& targets);

  // Merges `partial` and applies every node it settles. `context.partial` and
  // `context.anyAnswered` are set here.
  void add(const NodeLatencyRound& partial, NodeSampleBook& book, NodeSampleBook::NodeResultContext context);

  const NodeLatencyRound& merged() const { return merged_; }
  bool isSettled(const std::string& portKey) const;
  const std::set<std::string>& earlySettled() const { return earlySettled_; }

 private:
  std::map<std::string, std::vector<NodeLatencyTarget>> groups_;  // node id -> its targets
  std::map<std::string, std::string> nodeOfKey_;                  // port key -> node id
  NodeLatencyRound merged_;
  std::set<std::string> earlySettled_;
  std::set<std::string> waiting_;  // every port settled, the node still waits for an answer
};

}  // namespace connection
