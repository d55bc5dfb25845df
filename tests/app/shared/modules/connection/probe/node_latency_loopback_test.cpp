// The node latency prober against the UDP echo node and the banner server on
// loopback (real sockets, real time).
#include <gtest/gtest.h>

#include "app/shared/modules/connection/probe/node_latency_prober.h"
#include "tests/support/probe/run_on_loop.h"
#include "tests/support/probe/ssh_banner_server.h"
#include "tests/support/probe/udp_echo_node.h"

namespace {

using namespace std::chrono_literals;
using connection::NodeLatencyProber;
using connection::NodeLatencyRound;
using connection::NodeProbeProtocol;

// One round mixes two UDP nodes and a TCP server. An echo with an altered byte has to be ignored
// without being mistaken for a local failure, so its key lands in `probed` but in neither
// `latencies` nor `inconclusive`.
TEST(NodeLatencyLoopback, EchoAndBannerAnswerFlippedEchoIsOnlyProbed) {
  testsupport::UdpEchoNode good({.address = "127.0.0.1"});
  testsupport::UdpEchoNode flipped({.address = "127.0.0.1", .flipByte = 30});
  testsupport::SshBannerServer banner({.address = "127.0.0.1"});
  ASSERT_TRUE(good.ok() && flipped.ok() && banner.ok());
  NodeLatencyProber prober;
  auto round = testsupport::runOnLoop(prober.probeRound(
      {{"good", "127.0.0.1", good.port(), NodeProbeProtocol::udp, "a"},
       {"flipped", "127.0.0.1", flipped.port(), NodeProbeProtocol::udp, "b"},
       {"ssh", "127.0.0.1", banner.port(), NodeProbeProtocol::tcp, "c"}},
      std::nullopt));
  ASSERT_TRUE(round);
  EXPECT_TRUE(round->latencies.count("good"));
  EXPECT_TRUE(round->latencies.count("ssh"));
  EXPECT_FALSE(round->latencies.count("flipped"));
  EXPECT_TRUE(round->probed.count("flipped"));
  EXPECT_FALSE(round->inconclusive.count("flipped"));
  EXPECT_EQ(flipped.received(), 2) << "first packet and one resend";
  EXPECT_TRUE(good.violations().empty());
  // The banner is timed just by listening, so the probe must not write anything to the server.
  EXPECT_EQ(banner.bytesReceived(), 0);
}

TEST(NodeLatencyLoopback, LateEchoOfTheFirstPacketAfterTheResendIsTimedFromItsOwnSend) {
  testsupport::UdpEchoNode slow({.address = "127.0.0.1", .echoOnlyAttempt = 1, .delay = 1200ms});
  ASSERT_TRUE(slow.ok());
  NodeLatencyProber prober;
  auto round = testsupport::runOnLoop(
      prober.probePooled({{"slow", "127.0.0.1", slow.port(), NodeProbeProtocol::udp, "a"}}, std::nullopt, nullptr));
  ASSERT_TRUE(round);
  ASSERT_TRUE(round->latencies.count("slow"));
  // The resend leaves about 1 s after the first packet and only the first is echoed, 1200 ms after
  // it arrived. Timing from the resend would give about 200 and fail the lower bound. The upper
  // bound leaves 300 ms of slack for the real clock.
  EXPECT_GE(round->latencies.at("slow"), 1200);
  EXPECT_LT(round->latencies.at("slow"), 1500);
  EXPECT_EQ(slow.attemptsBySequence().begin()->second, 2) << "the resend went out before the echo";
}

}  // namespace
