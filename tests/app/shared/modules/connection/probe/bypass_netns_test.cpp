// Bypass rounds in namespaces: a client with two veth links to two peers that
// serve the echo node and the banner server at the same node address, and a TUN
// that holds the tunnel address and routes 0.0.0.0/1 and 128.0.0.0/1.
#include <gtest/gtest.h>

#include <memory>

#include "app/shared/modules/connection/probe/node_latency_prober.h"
#include "tests/support/attached_tun.h"
#include "tests/support/netns.h"
#include "tests/support/probe/run_on_loop.h"
#include "tests/support/probe/ssh_banner_server.h"
#include "tests/support/probe/udp_echo_node.h"
#include "tests/support/root_guard.h"

namespace {

using connection::NodeLatencyBypass;
using connection::NodeLatencyProber;
using connection::NodeLatencyTarget;
using connection::NodeProbeProtocol;

constexpr const char* kNode = "10.92.0.1";
// Put on the TUN and also handed to the prober as its bypass value, so the two must stay the same.
constexpr const char* kTunnelAddress = "100.64.0.2";

struct Peer {
  std::unique_ptr<testsupport::UdpEchoNode> echo;
  std::unique_ptr<testsupport::SshBannerServer> banner;
};

// The client reaches peer1 over `link1` and peer2 over `link2`. Since both peers answer at the
// same node address, the counters of their servers show which link a probe took.
class BypassNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::haveRoot()) GTEST_SKIP() << "needs root (network namespaces)";
    ASSERT_TRUE(client.ok() && peer1.ok() && peer2.ok());
    ASSERT_TRUE(testsupport::linkWithVeth(client, link1, "10.91.1.2/24", peer1, "p1", "10.91.1.1/24"));
    ASSERT_TRUE(testsupport::linkWithVeth(client, link2, "10.91.2.2/24", peer2, "p2", "10.91.2.1/24"));
    // The address sits on each peer's loopback as a /32, outside both link subnets, so the client
    // needs a route to reach it.
    for (const auto* ns : {&peer1, &peer2}) ASSERT_EQ(ns->ip({"addr", "add", std::string(kNode) + "/32", "dev", "lo"}).exitCode, 0);
    // The lower metric makes `link1` the preferred default route, and the test relies on it being
    // tried first.
    client.ip({"route", "add", "default", "via", "10.91.1.1", "dev", link1, "metric", "100"});
    client.ip({"route", "add", "default", "via", "10.91.2.1", "dev", link2, "metric", "200"});
    // Replies come back on the link the probe left by; loose or no reverse-path filtering lets them in.
    client.exec({"sysctl", "-qw", "net.ipv4.conf.all.rp_filter=0"});
    // The "default" setting applies to interfaces created later, such as the TUN that the test
    // adds.
    client.exec({"sysctl", "-qw", "net.ipv4.conf.default.rp_filter=0"});
  }

  // Starts the doubles of a peer inside its namespace (their sockets stay there).
  Peer startPeer(const testsupport::TestNetns& ns, bool silent) {
    testsupport::ScopedNetnsEntry inside(ns);
    Peer peer;
    peer.echo = std::make_unique<testsupport::UdpEchoNode>(
        testsupport::UdpEchoNode::Options{.address = kNode, .port = 7000, .dropAll = silent});
    peer.banner = std::make_unique<testsupport::SshBannerServer>(
        testsupport::SshBannerServer::Options{.address = kNode, .port = 2222, .silent = silent});
    return peer;
  }

  // One UDP and one TCP target at the same address. The ports must match those `startPeer` listens
  // on, 7000 and 2222.
  std::vector<NodeLatencyTarget> targets() const {
    return {{"udp", kNode, 7000, NodeProbeProtocol::udp, "n"}, {"tcp", kNode, 2222, NodeProbeProtocol::tcp, "n"}};
  }

  testsupport::TestNetns client{"bpc"};
  testsupport::TestNetns peer1{"bp1"};
  testsupport::TestNetns peer2{"bp2"};
  std::string link1 = testsupport::uniqueName("bpa");
  std::string link2 = testsupport::uniqueName("bpb");
  std::string tun = testsupport::uniqueName("bpt");
};

TEST_F(BypassNetns, AnswersComeOnlyThroughTheBoundLinkAndASilentLinkIsLeftByRotation) {
  Peer one = startPeer(peer1, /*silent=*/true);
  Peer two = startPeer(peer2, /*silent=*/false);
  ASSERT_TRUE(one.echo->ok() && one.banner->ok() && two.echo->ok() && two.banner->ok());

  // Entered only after both peers are running. From here on the TUN and the prober's sockets
  // belong to the client namespace, where the two links and the routes are.
  testsupport::ScopedNetnsEntry inside(client);
  ASSERT_TRUE(inside.ok());
  testsupport::AttachedTun device(tun);
  ASSERT_TRUE(device.ok());
  client.ip({"link", "set", tun, "up"});
  client.ip({"addr", "add", std::string(kTunnelAddress) + "/32", "dev", tun});
  client.ip({"route", "add", "0.0.0.0/1", "dev", tun});
  client.ip({"route", "add", "128.0.0.0/1", "dev", tun});

  std::vector<std::string> logs;
  NodeLatencyProber prober(connection::qtDatagramTransport(), {}, {},
                           [&](app::LogLevel level, const std::string&, const std::string& message) {
                             logs.push_back(app::logLevelLabel(level).toStdString() + " " + message);
                           });
  // Without bypass the probes enter the tunnel, where nothing answers.
  auto inTunnel = testsupport::runOnLoop(prober.probeRound(targets(), std::nullopt));
  ASSERT_TRUE(inTunnel);
  EXPECT_TRUE(inTunnel->latencies.empty());
  // Shows that the tunnel routes really capture the probes. Without this, the bypass rounds below
  // could succeed simply by ordinary routing.
  EXPECT_EQ(one.echo->received() + two.echo->received(), 0);

  const NodeLatencyBypass bypass{QString::fromUtf8(kTunnelAddress)};
  auto first = testsupport::runOnLoop(prober.probeRound(targets(), bypass));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->bypassUnavailable);
  EXPECT_TRUE(first->latencies.empty()) << "the first link's peer is silent";
  // The probe arrived although no answer came back, so it left by `link1` past the tunnel routes.
  // The empty result is due to the silent peer, not to a probe that was never sent.
  EXPECT_GT(one.echo->received(), 0);
  EXPECT_EQ(two.echo->received(), 0) << "nothing leaves by the other link";
  EXPECT_EQ(two.banner->accepted(), 0);
  // A round without any answer moves the rotation on by one, which makes the next round use
  // `link2`.
  EXPECT_EQ(prober.bypassRotation(), 1);

  auto second = testsupport::runOnLoop(prober.probeRound(targets(), bypass));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->latencies.count("udp"));
  EXPECT_TRUE(second->latencies.count("tcp"));
  EXPECT_GT(two.echo->received(), 0);
  // One TCP target gives exactly one connection in the round.
  EXPECT_EQ(two.banner->accepted(), 1);
  EXPECT_EQ(prober.bypassInterfaceName(), std::optional<std::string>(link2));
  EXPECT_NE(std::find(logs.begin(), logs.end(), "INFO node latency bypass bound interface=" + link2), logs.end());
  // The TCP probe connects but sends no bytes of its own to the server.
  EXPECT_EQ(two.banner->bytesReceived(), 0);
}

TEST_F(BypassNetns, RefusedBindingIsBypassUnavailable) {
  testsupport::ScopedNetnsEntry inside(client);
  ASSERT_TRUE(inside.ok());
  // Replaces the interface listing with a single entry whose name and index do not exist in the
  // client namespace, so there is a candidate to choose but binding to it fails.
  NodeLatencyProber prober(connection::qtDatagramTransport(), {}, [](std::string*) {
    return std::optional<std::vector<platform::InterfaceAddresses>>(
        std::vector<platform::InterfaceAddresses>{{"gone0", 999999, {"10.91.9.9"}}});
  });
  auto round = testsupport::runOnLoop(prober.probePooled(
      {{"udp", kNode, 7000, NodeProbeProtocol::udp, "n"}}, NodeLatencyBypass{QString::fromUtf8(kTunnelAddress)}, nullptr));
  ASSERT_TRUE(round);
  EXPECT_TRUE(round->bypassUnavailable);
  // The target is not reported as probed, so a caller can tell a round that could not run from a
  // node that did not answer.
  EXPECT_TRUE(round->probed.empty());
}

}  // namespace
