/*
 * Folds node-level round results into the observable samples, using a short answer history and a
 * miss count per node. An answer resets the misses and publishes a median; a miss drops the
 * history and may publish a timeout. The three maps are keyed by node id and are cleared together.
 */
#include "app/shared/modules/connection/latency/node_sample_book.h"

namespace connection {

// Returns false only when a partial round cannot judge a miss yet; nothing has changed then, and
// the node has to be applied again later.
bool NodeSampleBook::applyNodeResult(const std::string& nodeId, const NodeLatencyRound& nodes,
                                     const NodeResultContext& context) {
  if (nodes.unsupported.contains(nodeId)) {
    missCounts.erase(nodeId);
    samples.set(nodeId, NodeLatencySample::unsupportedSample());
    return true;
  }
  if (auto it = nodes.latencies.find(nodeId); it != nodes.latencies.end()) {
    missCounts[nodeId] = 0;
    std::vector<LatencyPoint> points = freshHistory(history[nodeId], context.now);
    points.push_back({it->second, context.roundStart});
    // The stored history never exceeds the limit, so dropping the oldest point once is enough.
    // With 40, 90, 50 the median is 50; a fresh 60 pushes out 40 and makes it 60.
    if (points.size() > kHistoryPoints) {
      points.erase(points.begin());
    }
    std::vector<int> values;
    for (const LatencyPoint& point : points) {
      values.push_back(point.latencyMs);
    }
    history[nodeId] = std::move(points);
    samples.set(nodeId, NodeLatencySample{NodeLatencyStatus::ok, medianOf(std::move(values)), context.nowWallMs});
    return true;
  }
  if (nodes.probed.contains(nodeId) && !nodes.inconclusive.contains(nodeId)) {
    const std::optional<NodeLatencySample> previousSample = samples.get(nodeId);
    const bool hasValue = previousSample && previousSample->latencyMs.has_value();
    auto missIt = missCounts.find(nodeId);
    const int previous = missIt == missCounts.end() ? 0 : missIt->second;
    // Before anyone answered, a node without a value waits for the end of the round.
    if (context.partial && !hasValue && !context.anyAnswered && previous == 0) {
      return false;
    }
    const int misses = previous + 1;
    // The next answer then starts a new median instead of mixing with values from before the miss.
    history.erase(nodeId);
    missCounts[nodeId] = misses;
    // A node with a value keeps it through the first miss and times out on the second. One without
    // a value times out at once if another node answered; if nobody did, the miss is just counted.
    if (misses >= 2 || (!hasValue && context.anyAnswered)) {
      NodeLatencySample timedOut{NodeLatencyStatus::timeout, std::nullopt, std::nullopt};
      // The old figure travels along inside the timeout sample.
      if (previousSample) {
        timedOut.latencyMs = previousSample->latencyMs;
        timedOut.measuredAtMs = previousSample->measuredAtMs;
      }
      samples.set(nodeId, timedOut);
    }
    return true;
  }
  // Inconclusive or unprobed: sample, history and miss count stay as they were.
  return true;
}

const NodeLatencySample& NodeSampleBook::sampleFor(const std::string& nodeId) const {
  auto it = samples.value().find(nodeId);
  return it == samples.value().end() ? NodeLatencySample::unknownSample() : it->second;
}

void NodeSampleBook::clear() {
  samples.clear();
  history.clear();
  missCounts.clear();
}

}  // namespace connection
