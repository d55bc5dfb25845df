// probeOnce against the real UDP echo node on loopback (Qt sockets, real time).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/modules/connection/probe/tunnel_udp_probe_client.h"
#include "tests/support/probe/run_on_loop.h"
#include "tests/support/probe/udp_echo_node.h"

namespace {

using namespace std::chrono_literals;

using testsupport::runOnLoop;

// Runs the plain case: `runOnLoop` yields an optional, so the first check is that the probe
// finished at all and the second is its verdict.
TEST(ProbeOnceEchoNode, EchoingNodeAnswersTrueWithWellFormedPackets) {
  testsupport::UdpEchoNode node({.address = "127.0.0.1"});
  ASSERT_TRUE(node.ok());
  connection::TunnelUdpProbeClient client;
  auto answer = runOnLoop(client.probeOnce(QStringLiteral("127.0.0.1"), node.port()));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_TRUE(node.violations().empty());
}

// The node stays silent for two packets and echoes the third, so the client must keep trying
// within one call. All three packets share one sequence: the map has a single entry, with a count
// of 3.
TEST(ProbeOnceEchoNode, ThirdPacketEchoedIsTrueAndEachAttemptHasAFreshNonce) {
  testsupport::UdpEchoNode node({.address = "127.0.0.1", .echoOnlyAttempt = 3});
  ASSERT_TRUE(node.ok());
  connection::TunnelUdpProbeClient client;
  auto answer = runOnLoop(client.probeOnce(QStringLiteral("127.0.0.1"), node.port()));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  const auto attempts = node.attemptsBySequence();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts.begin()->second, 3);
  EXPECT_TRUE(node.violations().empty());
}

// One node answers with changed content, the other with the right content from the wrong port.
// Neither may end the probe early, so the client sends all three packets before it answers false.
TEST(ProbeOnceEchoNode, FlippedOrOtherPortEchoesNeverCount) {
  for (auto options : {testsupport::UdpEchoNode::Options{.address = "127.0.0.1", .flipByte = 20},
                       testsupport::UdpEchoNode::Options{.address = "127.0.0.1", .replyFromOtherPort = true}}) {
    testsupport::UdpEchoNode node(options);
    ASSERT_TRUE(node.ok());
    connection::TunnelUdpProbeClient client;
    auto answer = runOnLoop(client.probeOnce(QStringLiteral("127.0.0.1"), node.port()));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_EQ(node.received(), 3);
  }
}

TEST(ProbeOnceEchoNode, EchoArrivingAfterThreeSecondsIsFalse) {
  // Each echo is held back by 3.5 s, so even the one for the first packet comes after the client
  // has given up at 3 s.
  testsupport::UdpEchoNode node({.address = "127.0.0.1", .delay = std::chrono::milliseconds(3500)});
  ASSERT_TRUE(node.ok());
  connection::TunnelUdpProbeClient client;
  auto answer = runOnLoop(client.probeOnce(QStringLiteral("127.0.0.1"), node.port()));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_EQ(node.received(), 3);
  EXPECT_TRUE(node.violations().empty());
}

TEST(ProbeOnceEchoNode, PortOutsideTheRangeAnswersFalseWithoutSending) {
  testsupport::UdpEchoNode node({.address = "127.0.0.1"});
  ASSERT_TRUE(node.ok());
  // These are the nearest values outside the valid range of 1 to 65535. Cut down to 16 bits, 65536
  // would become 0.
  for (int port : {0, 65536}) {
    connection::TunnelUdpProbeClient client;
    std::vector<std::string> lines;
    // The callback gets the message first and the level second; the line is stored the other way
    // round, level first.
    client.log = [&](const std::string& m, const std::string& level) { lines.push_back(level + " " + m); };
    auto answer = runOnLoop(client.probeOnce(QStringLiteral("127.0.0.1"), port));
    ASSERT_TRUE(answer) << port;
    EXPECT_FALSE(*answer) << port;
    ASSERT_EQ(lines.size(), 1u) << port;
    // `rfind` with position 0 checks for a prefix, so the line may go on after the port. The
    // closing space makes sure that the port number ends there.
    EXPECT_EQ(lines[0].rfind("WARN UDP probe readiness ignored invalid arguments host=127.0.0.1 port=" +
                                 std::to_string(port) + " ",
                             0),
              0u);
  }
  EXPECT_EQ(node.received(), 0);
}

}  // namespace
