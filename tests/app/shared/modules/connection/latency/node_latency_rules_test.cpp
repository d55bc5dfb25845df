/*
 * Checks the pure parts of latency handling without prober, event loop or real time. Node records
 * become probe targets, port results are folded into one result per node, and a sample book turns
 * those into the status, text and tone that are shown. Time points are passed in by hand, so the
 * limits for fresh history can be hit to the millisecond. The book keeps state between results, so
 * the order of calls within a test matters.
 */
#include "app/shared/modules/connection/latency/node_latency_rules.h"

#include <gtest/gtest.h>

#include "app/shared/modules/connection/latency/node_sample_book.h"
#include "app/shared/modules/connection/latency/port_sweep.h"

namespace connection {
namespace {

using namespace std::chrono_literals;
using Node = manager::v25::client::ServiceNode::Info;

// A node can carry a single port and a port list. Both can be set here to show which one counts.
Node node(const std::string& id, std::int64_t port, std::vector<int> ports = {}, const std::string& protocol = "") {
  Node info;
  info.set_id(id);
  info.set_publicip("10.0.0.1");
  info.set_probeport(port);
  for (int p : ports) {
    info.add_probeports(p);
  }
  info.set_probeprotocol(protocol);
  return info;
}

TEST(NodeLatencyTargets, Table) {
  // The empty id is dropped. For b the list replaces port 5 and loses its 0 and the second 443,
  // which leaves 443 and 22 in order. Port 70000 is above 65535, so c has no valid port.
  const auto targets = toTargets({node("", 1), node("a", 7000), node("b", 5, {443, 443, 0, 22}, "tcp"),
                                  node("c", 70000), node("d", 9, {}, "sctp")});
  std::vector<std::tuple<std::string, int, NodeProbeProtocol>> got;
  for (const auto& target : targets) {
    EXPECT_EQ(target.key, target.nodeId) << "node-keyed";
    got.emplace_back(target.nodeId, target.port, target.protocol);
  }
  const std::vector<std::tuple<std::string, int, NodeProbeProtocol>> want = {
      {"a", 7000, NodeProbeProtocol::udp},
      {"b", 443, NodeProbeProtocol::tcp},
      {"b", 22, NodeProbeProtocol::tcp},
      {"c", 0, NodeProbeProtocol::udp},  // no valid port: one port-0 target
      {"d", 9, NodeProbeProtocol::unsupported}};
  EXPECT_EQ(got, want);
  // The targets so far carry the node id as key, which two ports of one node would share. The port
  // key tells them apart and leaves the node id intact.
  const auto keyed = portTargets(targets);
  EXPECT_EQ(keyed[1].key, portKey("b", 443));
  EXPECT_EQ(keyed[1].nodeId, "b");
}

TEST(NodeLatencyRules, AggregateRoundToNodes) {
  const auto targets = toTargets({node("a", 0, {1, 2}), node("b", 0, {1, 2}), node("c", 1), node("d", 1),
                                  node("e", 0, {1, 2})});
  NodeLatencyRound round;
  // Node a answers on both ports. Node b has one miss and one inconclusive port, e one unsupported
  // and one probed port, c only an unsupported one, and d does not appear at all.
  round.latencies = {{portKey("a", 1), 40}, {portKey("a", 2), 25}};
  round.probed = {portKey("a", 1), portKey("a", 2), portKey("b", 1), portKey("e", 2)};
  round.unsupported = {portKey("c", 1), portKey("e", 1)};
  round.inconclusive = {portKey("b", 2)};
  round.bypassUnavailable = true;
  const NodeLatencyRound nodes = aggregateRound(targets, round);
  EXPECT_EQ(nodes.latencies, (std::map<std::string, int>{{"a", 25}})) << "smallest answer of its ports";
  EXPECT_EQ(nodes.probed, (std::set<std::string>{"a", "b", "e"}));
  EXPECT_EQ(nodes.unsupported, (std::set<std::string>{"c"})) << "a probed node is not unsupported";
  // A target without any result counts as inconclusive, so a port that was never tried cannot
  // become a miss.
  EXPECT_EQ(nodes.inconclusive, (std::set<std::string>{"b", "d"})) << "d was never probed";
  EXPECT_TRUE(nodes.bypassUnavailable);
}

TEST(NodeLatencyRules, MedianAndFreshness) {
  EXPECT_EQ(medianOf({30, 50, 40}), 40);
  EXPECT_EQ(medianOf({30, 50}), 40);
  // The sum is 81, and integer division by 2 gives 40.
  EXPECT_EQ(medianOf({30, 51}), 40) << "remainder dropped";
  EXPECT_EQ(medianOf({7}), 7);
  const kit::MonoTime now{100s};
  // A point exactly 30 s old is out, and one a millisecond younger is in. A point at the current
  // moment counts, but one from the future does not.
  const std::vector<LatencyPoint> history = {{1, now - 30s}, {2, now - 29999ms}, {3, now}, {4, now + 1s}};
  EXPECT_EQ(freshHistory(history, now), (std::vector<LatencyPoint>{{2, now - 29999ms}, {3, now}}));
}

// Feeds node-keyed results straight into the book, one node at a time. The test itself plays the
// part of the manager and says whether the result is partial and whether anybody has answered.
class SampleBookTest : public ::testing::Test {
 protected:
  NodeLatencyRound answered(std::map<std::string, int> latencies, std::set<std::string> probed) {
    NodeLatencyRound round;
    round.latencies = std::move(latencies);
    round.probed = std::move(probed);
    return round;
  }
  // Both clocks move 10 s before every result, so three results in a row are 20, 10 and 0 s old
  // and all still fresh. The return value tells whether the node was settled.
  bool apply(const std::string& id, const NodeLatencyRound& round, bool partial, bool anyAnswered) {
    now_ += 10s;
    wall_ += 10'000;
    return book_.applyNodeResult(id, round, {now_, now_, wall_, partial, anyAnswered});
  }
  std::optional<QString> text(const std::string& id) { return book_.sampleFor(id).displayText("timeout"); }

  NodeSampleBook book_;
  kit::MonoTime now_{1000s};
  qint64 wall_ = 1'700'000'000'000;
};

TEST_F(SampleBookTest, ValueSurvivesOneMissAndTimesOutAtTheSecond) {
  apply("a", answered({{"a", 40}}, {"a"}), false, true);
  EXPECT_EQ(text("a"), "40 ms");
  const auto miss = answered({}, {"a"});
  // A tolerated miss also settles the node for this round, although the shown text does not
  // change.
  EXPECT_TRUE(apply("a", miss, false, false));
  EXPECT_EQ(text("a"), "40 ms");
  EXPECT_EQ(book_.sampleFor("a").status, NodeLatencyStatus::ok);
  apply("a", miss, false, false);
  EXPECT_EQ(text("a"), "timeout");
  EXPECT_EQ(book_.sampleFor("a").latencyMs, 40) << "the old value is kept under the time-out";
  EXPECT_EQ(book_.sampleFor("a").tone(), NodeLatencyTone::danger);
}

TEST_F(SampleBookTest, NodeWithoutValueTimesOutAtFirstMissOnlyWhenAnotherAnswered) {
  const auto round = answered({}, {"a"});
  // The miss is counted and the node settled, but without any answer there is no verdict yet.
  EXPECT_TRUE(apply("a", round, false, false));
  EXPECT_EQ(text("a"), "--");
  EXPECT_TRUE(apply("b", answered({}, {"b"}), false, true));
  EXPECT_EQ(text("b"), "timeout");
}

TEST_F(SampleBookTest, PartialMissBeforeAnyAnswerWaits) {
  // False means that the node is still open. The miss must not be counted here, or the final round
  // would count it again.
  EXPECT_FALSE(apply("a", answered({}, {"a"}), true, false));
  EXPECT_FALSE(book_.missCounts.contains("a"));
  EXPECT_TRUE(apply("a", answered({{"b", 20}}, {"a", "b"}), true, true)) << "settled by a later answer";
  EXPECT_EQ(text("a"), "timeout");
}

TEST_F(SampleBookTest, HistoryMedianOfThreeFreshPoints) {
  for (int value : {30, 50, 40}) {
    apply("a", answered({{"a", value}}, {"a"}), false, true);
  }
  EXPECT_EQ(book_.sampleFor("a").latencyMs, 40);
  apply("a", answered({{"a", 100}}, {"a"}), false, true);  // 30 drops: 50, 40, 100
  EXPECT_EQ(book_.sampleFor("a").latencyMs, 50);
  EXPECT_EQ(book_.history["a"].size(), 3u);
  // The next call adds another 10 s, so even the newest point is 40 s old and 600 stands alone in
  // the median.
  now_ += 30s;  // every point is now 30 s old or more
  apply("a", answered({{"a", 600}}, {"a"}), false, true);
  EXPECT_EQ(book_.sampleFor("a").latencyMs, 600);
  EXPECT_EQ(book_.sampleFor("a").tone(), NodeLatencyTone::warn);
}

TEST_F(SampleBookTest, UnsupportedAndInconclusive) {
  NodeLatencyRound round;
  round.unsupported = {"a"};
  round.inconclusive = {"b"};
  round.probed = {"b"};
  // An earlier miss is planted to show that an unsupported result clears it.
  book_.missCounts["a"] = 1;
  EXPECT_TRUE(apply("a", round, false, true));
  EXPECT_FALSE(text("a")) << "an unsupported node shows no text";
  EXPECT_FALSE(book_.missCounts.contains("a"));
  // Node b is both probed and inconclusive, and the latter wins: it is settled without a miss or a
  // sample.
  EXPECT_TRUE(apply("b", round, false, true));
  EXPECT_FALSE(book_.samples.contains("b"));
  EXPECT_EQ(book_.sampleFor("b"), NodeLatencySample::unknownSample());
  EXPECT_EQ(book_.sampleFor("b").tone(), NodeLatencyTone::muted);
  // An unknown status with a kept value shows that value, as after a moved port. "--" is only for
  // nodes without one.
  EXPECT_EQ((NodeLatencySample{NodeLatencyStatus::unknown, 12, std::nullopt}.displayText("t")), "12 ms");
  // 500 ms still has the normal tone, while the 600 ms in the history test above gave a warning.
  EXPECT_EQ((NodeLatencySample{NodeLatencyStatus::ok, 500, std::nullopt}.tone()), NodeLatencyTone::normal);
}

}  // namespace
}  // namespace connection
