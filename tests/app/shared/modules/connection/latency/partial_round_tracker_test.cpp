#include "app/shared/modules/connection/latency/partial_round_tracker.h"

#include <gtest/gtest.h>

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

  tracker.add(part({}, {portKey("c", 1)}), book, context);
  EXPECT_EQ(book.sampleFor("c").status, NodeLatencyStatus::timeout);
  tracker.add(part({}, {portKey("a", 1)}), book, context);  // a repeated report changes nothing
  EXPECT_EQ(book.missCounts.at("a"), 1);
}

}  // namespace
}  // namespace connection
