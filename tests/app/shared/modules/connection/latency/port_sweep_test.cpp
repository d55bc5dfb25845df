/*
 * Checks the port sweep from node records to reported entries. Targets are built from nodes and
 * handed to a scripted prober, and the finished round is judged into verdicts, which are stored
 * for one network until they are taken, cleared or replaced. The fixture runs this on a virtual
 * loop, so the 3 s cap and the elapsed times in the log lines are exact. Tests start a sweep,
 * finish or fail the recorded call, and let the loop run before looking at the result.
 */
#include "app/shared/modules/connection/latency/port_sweep.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "tests/support/connection/scripted_round_prober.h"
#include "tests/support/kit/virtual_loop.h"

namespace connection {
namespace {

using namespace std::chrono_literals;
using Node = PortSweep::ServiceNodeInfo;

Node node(const std::string& id, std::int64_t port, std::vector<int> ports = {}, const std::string& protocol = "",
          const std::string& ip = "10.0.0.1") {
  Node info;
  info.set_id(id);
  info.set_publicip(ip);
  info.set_probeport(port);
  for (int p : ports) {
    info.add_probeports(p);
  }
  info.set_probeprotocol(protocol);
  return info;
}

TEST(PortSweepTargets, BuildsOnePerValidPort) {
  const std::vector<Node> nodes = {
      node("", 22),                                 // no id
      node("a", 7000),                              // single port
      node("b", 9, {0, 443, 443, 70000, -1, 22}),   // list wins, filtered, no repeats
      node("c", 0),                                 // no valid port: nothing, not a port-0 target
      node("d", 65535, {}, "tcp"),
      node("e", 1, {}, "quic"),
      node("f", 53, {}, "udp"),
  };
  // Node b shows the filter: 0, 70000 and -1 are not valid ports and the second 443 is a repeat,
  // leaving 443 and 22 in list order, with the single port 9 ignored. An empty protocol means udp,
  // while an unknown one such as quic keeps its target but marks it unsupported.
  const std::vector<PortSweepTarget> want = {
      {"a", "10.0.0.1", 7000, NodeProbeProtocol::udp},  {"b", "10.0.0.1", 443, NodeProbeProtocol::udp},
      {"b", "10.0.0.1", 22, NodeProbeProtocol::udp},    {"d", "10.0.0.1", 65535, NodeProbeProtocol::tcp},
      {"e", "10.0.0.1", 1, NodeProbeProtocol::unsupported}, {"f", "10.0.0.1", 53, NodeProbeProtocol::udp},
  };
  EXPECT_EQ(PortSweep::buildTargets(nodes), want);
}

TEST(PortSweepJudge, Table) {
  const std::vector<PortSweepTarget> targets = {
      {"a", "10.0.0.1", 1, NodeProbeProtocol::udp}, {"a", "10.0.0.1", 2, NodeProbeProtocol::udp},
      {"b", "name.example", 3, NodeProbeProtocol::udp}, {"c", "10.0.0.3", 4, NodeProbeProtocol::unsupported},
      {"d", "10.0.0.4", 5, NodeProbeProtocol::tcp}, {"e", "10.0.0.5", 6, NodeProbeProtocol::udp}};
  NodeLatencyRound round;
  round.latencies[portKey("a", 1)] = 17;
  // Only a's ports can be judged. Those of c and d were probed, but c is unsupported and d
  // inconclusive, and those of b and e are not in the round at all. Port 2 of a is unreachable
  // because it was probed and gave no latency while port 1 did answer.
  round.probed = {portKey("a", 1), portKey("a", 2), portKey("c", 4), portKey("d", 5)};
  round.unsupported = {portKey("c", 4)};
  round.inconclusive = {portKey("d", 5)};
  const std::vector<PortProbeVerdict> want = {{"a", 1, true, 17}, {"a", 2, false, 0}};
  EXPECT_EQ(PortSweep::judge(targets, round), want);

  NodeLatencyRound silent;
  silent.probed = round.probed;
  EXPECT_TRUE(PortSweep::judge(targets, silent).empty()) << "nobody answered: no port is called unreachable";
}

class PortSweepTest : public ::testing::Test {
 protected:
  PortSweepTest() {
    auto prober = std::make_unique<testsupport::ScriptedRoundProber>();
    // The raw pointer has to be taken before the move, which leaves the local unique_ptr empty;
    // tests use it to reach the recorded calls.
    prober_ = prober.get();
    sweep_ = std::make_unique<PortSweep>(std::move(prober), loop_.clock(),
                                         [this](const QString& line) { lines_ << line; });
  }

  NodeLatencyRound answered(std::map<std::string, int> latencies, std::set<std::string> probed) {
    NodeLatencyRound round;
    round.latencies = std::move(latencies);
    round.probed = std::move(probed);
    return round;
  }

  // Declared before the sweep so that it is destroyed after it, since the sweep was built with
  // this loop's clock.
  testsupport::VirtualLoop loop_;
  testsupport::ScriptedRoundProber* prober_ = nullptr;
  std::unique_ptr<PortSweep> sweep_;
  QStringList lines_;
};

TEST_F(PortSweepTest, StoresVerdictsAndHandsThemOverOnce) {
  auto task = sweep_->sweep(PortSweepEntry::connect, "net", {node("a", 0, {7000, 7001}), node("b", 22)});
  ASSERT_EQ(prober_->calls.size(), 1u);
  const auto& targets = prober_->calls[0]->targets;
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].key, portKey("a", 7000));
  EXPECT_EQ(targets[0].nodeId, portKey("a", 7000)) << "each port is settled on its own";
  EXPECT_FALSE(prober_->calls[0]->bypass);

  loop_.advance(250ms);
  // The round says nothing about b's port 22, so the three targets split into one reachable, one
  // unreachable and one unstated.
  prober_->finish(0, answered({{portKey("a", 7000), 31}}, {portKey("a", 7000), portKey("a", 7001)}));
  loop_.drain();
  ASSERT_TRUE(sweep_->result());
  ASSERT_EQ(lines_.size(), 1);
  EXPECT_EQ(lines_[0], "port sweep entry=connect targets=3 reachable=1 unreachable=1 unstated=1 elapsedMs=250");

  EXPECT_TRUE(sweep_->takeEntriesFor("other").empty());
  EXPECT_TRUE(sweep_->result()) << "another network keeps it";
  const qint64 finishedSeconds = loop_.clock().wallNowMs() / 1000;
  auto entries = sweep_->takeEntriesFor("net");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].servicenodeid(), "a");
  EXPECT_EQ(entries[0].port(), 7000);
  EXPECT_EQ(entries[0].latency(), 31.0);
  EXPECT_EQ(entries[0].state(), "reachable");
  EXPECT_EQ(entries[0].measureat(), finishedSeconds);
  EXPECT_EQ(entries[1].port(), 7001);
  EXPECT_EQ(entries[1].latency(), 0.0);
  EXPECT_EQ(entries[1].state(), "unreachable");
  EXPECT_TRUE(sweep_->takeEntriesFor("net").empty()) << "handed over once";
}

TEST_F(PortSweepTest, HandOverOnlyWhileSixtySecondsOld) {
  // The limit is inclusive: at 60 s the entry is still handed over, at 61 s it is not. Each pass
  // starts a new sweep because taking consumes the result even when it is too old.
  for (auto [age, count] : {std::pair{60s, 1u}, std::pair{61s, 0u}}) {
    auto task = sweep_->sweep(PortSweepEntry::switchNode, "net", {node("a", 7000)}, NodeLatencyBypass{"10.8.0.2"});
    ASSERT_TRUE(prober_->last()->bypass);
    prober_->last()->done.complete(answered({{portKey("a", 7000), 5}}, {portKey("a", 7000)}));
    loop_.drain();
    loop_.clock().setWallTime(loop_.clock().wallNow().addMSecs(std::chrono::milliseconds(age).count()));
    EXPECT_EQ(sweep_->takeEntriesFor("net").size(), count) << age.count();
    EXPECT_FALSE(sweep_->result()) << "consumed either way";
  }
}

TEST_F(PortSweepTest, SilentSweepStoresEmptyResultAndCountsUnstated) {
  auto task = sweep_->sweep(PortSweepEntry::switchNetwork, "net", {node("a", 0, {1, 2})});
  NodeLatencyRound silent;
  // Both ports were probed and neither answered, so a result exists but holds no verdicts, and
  // both ports count as unstated. Taking it yields no entries and still removes it.
  silent.probed = {portKey("a", 1), portKey("a", 2)};
  prober_->finish(0, silent);
  loop_.drain();
  ASSERT_TRUE(sweep_->result());
  EXPECT_TRUE(sweep_->result()->verdicts.empty());
  EXPECT_EQ(lines_.value(0), "port sweep entry=switchNetwork targets=2 reachable=0 unreachable=0 unstated=2 elapsedMs=0");
  EXPECT_TRUE(sweep_->takeEntriesFor("net").empty());
  EXPECT_FALSE(sweep_->result());
}

TEST_F(PortSweepTest, CapExpiresWithoutResultAndLateAnswerIsIgnored) {
  auto task = sweep_->sweep(PortSweepEntry::connect, "net", {node("a", 7000)});
  // The cap is 3000 ms: at 2999 ms nothing is logged, and one more millisecond ends the sweep with
  // a timeout line.
  loop_.advance(2999ms);
  EXPECT_TRUE(lines_.isEmpty());
  loop_.advance(1ms);
  EXPECT_EQ(lines_, QStringList{"port sweep failed entry=connect kind=timeout elapsedMs=3000"});
  prober_->finish(0, answered({{portKey("a", 7000), 5}}, {portKey("a", 7000)}));
  loop_.drain();
  EXPECT_FALSE(sweep_->result());
  EXPECT_EQ(lines_.size(), 1);
}

TEST_F(PortSweepTest, ProberFailureLogsUnknown) {
  auto task = sweep_->sweep(PortSweepEntry::connect, "net", {node("a", 7000)});
  loop_.advance(40ms);
  prober_->fail(0);
  loop_.drain();
  EXPECT_EQ(lines_, QStringList{"port sweep failed entry=connect kind=unknown elapsedMs=40"});
  EXPECT_FALSE(sweep_->result());
}

TEST_F(PortSweepTest, OnlyTheLatestSweepStoresOrLogs) {
  auto first = sweep_->sweep(PortSweepEntry::connect, "net", {node("a", 7000)});
  auto second = sweep_->sweep(PortSweepEntry::connect, "net", {node("b", 7000)});
  // Call 0 belongs to the sweep that the second one has replaced, so its answer must be neither
  // stored nor logged.
  prober_->finish(0, answered({{portKey("a", 7000), 5}}, {portKey("a", 7000)}));
  loop_.drain();
  EXPECT_FALSE(sweep_->result());
  EXPECT_TRUE(lines_.isEmpty());
  prober_->finish(1, answered({{portKey("b", 7000), 6}}, {portKey("b", 7000)}));
  loop_.drain();
  ASSERT_TRUE(sweep_->result());
  EXPECT_EQ(sweep_->result()->verdicts.at(0).nodeId, "b");

  // A clear during a sweep: neither the result nor the cap's failure line.
  auto third = sweep_->sweep(PortSweepEntry::connect, "net", {node("c", 7000)});
  EXPECT_FALSE(sweep_->result()) << "a new sweep drops the old result at once";
  sweep_->clear();
  prober_->finish(2, answered({{portKey("c", 7000), 5}}, {portKey("c", 7000)}));
  // Five seconds go past the 3 s cap, so a cap still running after the clear would show as a
  // second line.
  loop_.advance(5s);
  EXPECT_FALSE(sweep_->result());
  EXPECT_EQ(lines_.size(), 1);
}

TEST_F(PortSweepTest, NothingToProbeStillDropsTheResult) {
  auto task = sweep_->sweep(PortSweepEntry::connect, "net", {node("a", 7000)});
  prober_->finish(0, answered({{portKey("a", 7000), 5}}, {portKey("a", 7000)}));
  loop_.drain();
  ASSERT_TRUE(sweep_->result());
  // An empty network id and a node without a valid port both end before the prober is called, so
  // the count stays at the one call from the first sweep. The old result is gone all the same.
  auto none = sweep_->sweep(PortSweepEntry::connect, "", {node("a", 7000)});
  EXPECT_FALSE(sweep_->result());
  auto noPorts = sweep_->sweep(PortSweepEntry::connect, "net", {node("a", 0)});
  EXPECT_EQ(prober_->calls.size(), 1u);
}

TEST_F(PortSweepTest, BypassUnavailableStoresNothing) {
  auto task = sweep_->sweep(PortSweepEntry::switchNode, "net", {node("a", 7000)}, NodeLatencyBypass{"10.8.0.2"});
  NodeLatencyRound round;
  // The round completes normally with this flag set, so it gets the skipped line rather than the
  // failure line.
  round.bypassUnavailable = true;
  prober_->finish(0, round);
  loop_.drain();
  EXPECT_FALSE(sweep_->result());
  EXPECT_EQ(lines_, QStringList{"port sweep skipped entry=switchNode reason=bypass_unavailable"});
}

TEST_F(PortSweepTest, RetainNodesKeepsListedVerdicts) {
  sweep_->retainNodes({"a"});  // no result: nothing happens
  auto task = sweep_->sweep(PortSweepEntry::connect, "net", {node("a", 1), node("b", 2), node("c", 3)});
  prober_->finish(0, answered({{portKey("a", 1), 5}, {portKey("c", 3), 7}}, {portKey("a", 1), portKey("b", 2), portKey("c", 3)}));
  loop_.drain();
  // Filtering must not refresh the time, or old verdicts would pass the 60 s limit at hand-over.
  const qint64 at = sweep_->result()->atMs;
  // Node b stays although it was unreachable and c goes although it answered: only the id list
  // decides.
  sweep_->retainNodes({"a", "b"});
  ASSERT_TRUE(sweep_->result());
  EXPECT_EQ(sweep_->result()->networkId, "net");
  EXPECT_EQ(sweep_->result()->atMs, at);
  const std::vector<PortProbeVerdict> want = {{"a", 1, true, 5}, {"b", 2, false, 0}};
  EXPECT_EQ(sweep_->result()->verdicts, want);
}

}  // namespace
}  // namespace connection
