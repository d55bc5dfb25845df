/*
 * Drives a partial round tracker with rounds that arrive in pieces and checks when a node's result
 * reaches the sample book. One test spells out a short sequence by hand. The other builds 400
 * random scripts and feeds the same partials, in the same order, to the tracker and to a plain
 * scan of the node groups, each writing to its own book. Settled nodes, samples, miss counts and
 * history must then agree.
 */
#include "app/shared/modules/connection/latency/partial_round_tracker.h"

#include <gtest/gtest.h>

#include <random>

#include "app/shared/modules/connection/latency/node_latency_rules.h"

#include "app/shared/modules/connection/latency/port_sweep.h"

namespace connection {
namespace {

using namespace std::chrono_literals;

NodeLatencyTarget target(const std::string& node, int port) {
  return {node, "10.0.0.1", port, NodeProbeProtocol::udp, node};
}

NodeLatencyRound part(std::map<std::string, int> latencies, std::set<std::string> probed) {
  NodeLatencyRound round;
  round.latencies = std::move(latencies);
  round.probed = std::move(probed);
  return round;
}

TEST(PartialRoundTracker, WaitingNodeIsSettledByALaterNodesAnswer) {
  // Node b has two ports, so its result has to wait for both to be reported; a and c need one
  // report each.
  PartialRoundTracker tracker({target("a", 1), target("b", 1), target("b", 2), target("c", 1)});
  NodeSampleBook book;
  const NodeSampleBook::NodeResultContext context{kit::MonoTime{10s}, kit::MonoTime{10s}, 1000};

  tracker.add(part({}, {portKey("a", 1)}), book, context);  // a missed, nobody answered yet
  EXPECT_FALSE(tracker.earlySettled().contains("a"));
  EXPECT_FALSE(book.samples.contains("a"));

  tracker.add(part({{portKey("b", 1), 20}}, {portKey("b", 1)}), book, context);  // b's group not finished
  EXPECT_FALSE(tracker.earlySettled().contains("b"));
  EXPECT_EQ(book.sampleFor("a").status, NodeLatencyStatus::timeout) << "an answer elsewhere settles the waiter";
  EXPECT_TRUE(tracker.earlySettled().contains("a"));

  tracker.add(part({}, {portKey("b", 2)}), book, context);
  EXPECT_EQ(book.sampleFor("b").latencyMs, 20);
  EXPECT_EQ(book.missCounts.at("a"), 1) << "settled once per round";

  // An answer from b is already known here, so c's miss settles as a timeout in the same call
  // instead of waiting as a did.
  tracker.add(part({}, {portKey("c", 1)}), book, context);
  EXPECT_EQ(book.sampleFor("c").status, NodeLatencyStatus::timeout);
  tracker.add(part({}, {portKey("a", 1)}), book, context);  // a repeated report changes nothing
  EXPECT_EQ(book.missCounts.at("a"), 1);
}


// The plain reading of the rule: every partial checks every node group not yet
// settled. The tracker looks at fewer groups and must end the same way.
void scanEveryGroup(const std::vector<NodeLatencyTarget>& targets, const std::vector<NodeLatencyRound>& partials,
                    NodeSampleBook& book, NodeSampleBook::NodeResultContext context, std::set<std::string>& settled) {
  std::map<std::string, std::vector<NodeLatencyTarget>> groups;
  for (const auto& target : targets) groups[target.nodeId].push_back(target);
  NodeLatencyRound merged;
  for (const NodeLatencyRound& partial : partials) {
    for (const auto& [key, ms] : partial.latencies) merged.latencies[key] = ms;
    merged.probed.insert(partial.probed.begin(), partial.probed.end());
    merged.unsupported.insert(partial.unsupported.begin(), partial.unsupported.end());
    merged.inconclusive.insert(partial.inconclusive.begin(), partial.inconclusive.end());
    context.partial = true;
    // Answers count from all partials so far, not just this one. A group that missed while nobody
    // had answered is therefore tried again on each later partial and can settle then.
    context.anyAnswered = !merged.latencies.empty();
    for (const auto& [node, group] : groups) {
      if (settled.contains(node)) continue;
      bool all = true;
      // A port is reported once its key is in any of the four collections; a single unreported
      // port holds the whole node back.
      for (const auto& target : group) {
        const std::string key = portKey(node, target.port);
        all = all && (merged.latencies.contains(key) || merged.probed.contains(key) ||
                      merged.unsupported.contains(key) || merged.inconclusive.contains(key));
      }
      if (all && book.applyNodeResult(node, aggregateRound(group, merged), context)) settled.insert(node);
    }
  }
}

TEST(PartialRoundTracker, SettlesLikeAScanOfEveryGroup) {
  // The fixed seed repeats the same draws on each run, so the script number in a failure message
  // leads back to the same case.
  std::mt19937 random(2026);
  for (int script = 0; script < 400; ++script) {
    const int nodes = 1 + static_cast<int>(random() % 8);
    std::vector<NodeLatencyTarget> targets;
    std::vector<NodeLatencyRound> partials;
    NodeSampleBook tracked;
    NodeSampleBook scanned;
    for (int n = 0; n < nodes; ++n) {
      const std::string id = "n" + std::to_string(n);
      const int ports = 1 + static_cast<int>(random() % 3);
      // Ports may arrive in two reports (a UDP and a TCP pool).
      NodeLatencyRound first;
      NodeLatencyRound second;
      for (int p = 1; p <= ports; ++p) {
        targets.push_back(target(id, p));
        // Port 1 stays in first, which is therefore never empty; later ports move to second about
        // half the time.
        NodeLatencyRound& slice = (p > 1 && random() % 2) ? second : first;
        const std::string key = portKey(id, p);
        switch (random() % 4) {
          case 0: slice.latencies[key] = 10 + static_cast<int>(random() % 90); slice.probed.insert(key); break;
          case 1: slice.probed.insert(key); break;
          case 2: slice.probed.insert(key); slice.inconclusive.insert(key); break;
          default: slice.unsupported.insert(key); break;
        }
      }
      partials.push_back(first);
      // Answered and inconclusive ports are also put in probed, so these two sets are enough to
      // tell whether second holds anything.
      if (!second.probed.empty() || !second.unsupported.empty()) partials.push_back(second);
      // Some nodes come with a value or misses from earlier rounds.
      for (NodeSampleBook* book : {&tracked, &scanned}) {
        // Both books get the same start: nodes 1, 4 and 7 an old 40 ms value, nodes 2 and 6 one
        // miss.
        if (n % 3 == 1) book->samples.set(id, NodeLatencySample{NodeLatencyStatus::ok, 40, 1000});
        if (n % 4 == 2) book->missCounts[id] = 1;
      }
    }
    // Shuffling lets misses come before the first answer and second before first, which is where
    // waiting nodes arise.
    std::shuffle(partials.begin(), partials.end(), random);
    const NodeSampleBook::NodeResultContext context{kit::MonoTime{10s}, kit::MonoTime{10s}, 5000};

    PartialRoundTracker tracker(targets);
    for (const auto& partial : partials) tracker.add(partial, tracked, context);
    std::set<std::string> settled;
    scanEveryGroup(targets, partials, scanned, context, settled);

    ASSERT_EQ(tracker.earlySettled(), settled) << "script " << script;
    ASSERT_EQ(tracked.samples.value(), scanned.samples.value()) << "script " << script;
    ASSERT_EQ(tracked.missCounts, scanned.missCounts) << "script " << script;
    ASSERT_EQ(tracked.history, scanned.history) << "script " << script;
  }
}

}  // namespace
}  // namespace connection
