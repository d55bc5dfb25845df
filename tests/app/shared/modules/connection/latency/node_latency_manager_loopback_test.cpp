// One real round of the node latency manager with its own prober against echo
// nodes and a banner server on loopback (real sockets, real time).
#include <gtest/gtest.h>

#include <QDateTime>

#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "tests/support/probe/run_on_loop.h"
#include "tests/support/probe/ssh_banner_server.h"
#include "tests/support/probe/udp_echo_node.h"

namespace connection {
namespace {

using Node = NodeLatencyManager::ServiceNodeInfo;

// An empty protocol makes a UDP target, and the address defaults to loopback, so a call names only
// what sets its node apart.
Node node(const std::string& id, std::int64_t port, const std::string& protocol = "",
          const std::string& ip = "127.0.0.1") {
  Node info;
  info.set_id(id);
  info.set_publicip(ip);
  info.set_probeport(port);
  info.set_probeprotocol(protocol);
  return info;
}

// Turns the valueless completion of a round into a bool, which gives the tests a result to check
// after they have driven the event loop.
kit::Task<bool> finished(kit::SharedFuture<void> round) {
  co_await round;
  co_return true;
}

TEST(NodeLatencyManagerLoopback, OneRealRoundGivesSamplesAndProbeInfo) {
  testsupport::UdpEchoNode echo({.address = "127.0.0.1"});
  // This node stays silent but still counts what arrives, which is how the resend can be checked
  // further down.
  testsupport::UdpEchoNode quiet({.address = "127.0.0.1", .dropAll = true});
  testsupport::SshBannerServer banner({.address = "127.0.0.1"});
  ASSERT_TRUE(echo.ok() && quiet.ok() && banner.ok());

  QStringList lines;
  NodeLatencyManager manager(std::make_unique<NodeLatencyRoundProber>(), kit::processClock(),
                             [&](std::optional<app::LogLevel>, const QString&, const QString& line) { lines << line; });
  std::vector<std::string> settledBeforeEnd;
  bool roundOver = false;
  // Keeps the ids of the largest sample map seen so far. Once roundOver is set, later changes no
  // longer count.
  auto watch = manager.samples().listen([&](const auto& samples) {
    if (!roundOver && samples.size() > settledBeforeEnd.size()) {
      settledBeforeEnd.clear();
      for (const auto& [id, sample] : samples) settledBeforeEnd.push_back(id);
    }
  });

  // Cut down to whole seconds because measureAt is in seconds. A millisecond start could lie after
  // a measurement taken in the same second.
  const qint64 startedAt = QDateTime::currentMSecsSinceEpoch() / 1000;
  // One node per outcome: a UDP answer, a TCP banner, silence, an unsupported protocol, and a host
  // name in place of an IP address. The list change already starts a round, so the probeNow below
  // joins it.
  manager.updateNodes({node("echo", echo.port()), node("ssh", banner.port(), "tcp"), node("quiet", quiet.port()),
                       node("quic", echo.port(), "quic"), node("named", echo.port(), "", "node.example")},
                      "net");
  auto done = testsupport::runOnLoop(finished(manager.probeNow("test")));
  roundOver = true;
  ASSERT_TRUE(done);

  EXPECT_EQ(manager.sampleFor("echo").status, NodeLatencyStatus::ok);
  // A missing value becomes 0 and fails the check, so this covers both presence and the lower
  // bound of 1 ms.
  EXPECT_GE(manager.sampleFor("echo").latencyMs.value_or(0), 1);
  EXPECT_EQ(manager.sampleFor("ssh").status, NodeLatencyStatus::ok);
  EXPECT_EQ(manager.sampleFor("quiet").status, NodeLatencyStatus::timeout) << "no value and others answered";
  EXPECT_EQ(manager.sampleFor("quic").status, NodeLatencyStatus::unsupported);
  EXPECT_EQ(manager.sampleFor("named").status, NodeLatencyStatus::unsupported);
  EXPECT_TRUE(manager.hasCompletedRoundFor("net"));
  EXPECT_GE(settledBeforeEnd.size(), 4u) << "partials settle nodes before the slow one ends the round";
  // The quic node has the same address and port, so a count of 1 also proves that no packet was
  // sent for it.
  EXPECT_EQ(echo.received(), 1) << "one packet, answered at once";
  EXPECT_EQ(quiet.received(), 2) << "first packet and one resend";

  const auto entries = manager.probeInfoEntriesFor("net");
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].serviceNodeId, "echo");
  // With one answer in the history, the median is that answer, so entry and sample must agree
  // exactly.
  EXPECT_EQ(entries[0].latency, *manager.sampleFor("echo").latencyMs);
  EXPECT_GE(entries[0].measureAt, startedAt);
  EXPECT_EQ(entries[1].latency, *manager.sampleFor("ssh").latencyMs);
  // Nodes without an answer still get an entry: latency 0, stamped with the time of the round,
  // converted from milliseconds to seconds.
  for (std::size_t i = 2; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].latency, 0) << entries[i].serviceNodeId;
    EXPECT_EQ(entries[i].measureAt, *manager.lastRoundAtMs() / 1000);
  }
  EXPECT_EQ(lines.value(0), "node latency targets total=5 probeable=4 tcp=1 unknownProtocol=1");
}


// A caller may still hold the future of a round when the manager goes away. That future must
// complete, or whoever awaits it would hang.
TEST(NodeLatencyManagerLoopback, DestroyedDuringARoundLeavesNothingBehind) {
  testsupport::UdpEchoNode quiet({.address = "127.0.0.1", .dropAll = true});
  ASSERT_TRUE(quiet.ok());
  auto manager = std::make_unique<NodeLatencyManager>(
      std::make_unique<NodeLatencyRoundProber>(), kit::processClock(),
      [](std::optional<app::LogLevel>, const QString&, const QString&) {});
  // The only node never answers, so the round cannot end early through an answer before the
  // manager is destroyed.
  manager->updateNodes({node("quiet", quiet.port())}, "net");
  auto round = manager->probeNow("test");
  // Running the event loop for 100 ms lets the probe get under way, so the reset hits a round in
  // flight.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  manager.reset();
  auto done = testsupport::runOnLoop(finished(round), 3000);
  EXPECT_TRUE(done) << "the round's future still completes";
}

}  // namespace
}  // namespace connection
