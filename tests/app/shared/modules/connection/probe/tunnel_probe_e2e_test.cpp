// The tunnel UDP probe through a real tunnel: tunnelsvc in a client namespace
// brings a WireGuard tunnel up to a wireguard-go peer, whose namespace serves the
// UDP echo node on the service virtual IP.
#include <signal.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <memory>
#include <sstream>

#include "app/shared/modules/connection/probe/tunnel_udp_probe_client.h"
#include "tests/platform/resolved/fake_resolve1_bus.h"
#include "tests/support/netns.h"
#include "tests/support/probe/run_on_loop.h"
#include "tests/support/probe/udp_echo_node.h"
#include "tests/support/root_guard.h"
#include "tests/tunnel_service/e2e/service_session.h"
#include "tests/tunnel_service/engines/wireguard/wireguard_peer_fixture.h"
#include "tests/tunnel_service/ipc_server/ipc_test_client.h"
#include "tests/tunnel_service/service/service_process.h"

namespace {

using namespace std::chrono_literals;

// The path is in the file system, which network namespaces do not separate, so a socket left by an
// earlier run would still be there. The test removes it before starting the service.
constexpr const char* kWireGuardSocket = "/var/run/wireguard/orbelan_client.sock";
constexpr quint16 kProbePort = 7000;

// Runs the Qt loop until `done` holds or `limitMs` pass.
template <typename Pred>
bool pumpUntil(Pred done, int limitMs) {
  // Events are handled in slices of up to 20 ms and `done` is checked between them. The last call
  // to `done` decides the result, so a condition met during the final slice still counts. The
  // predicate runs many times and must have no side effects.
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(TunnelProbeEndToEnd, ProbeOnceAndHealthVerdictsThroughAWireGuardTunnel) {
  // Creating network namespaces and tunnel interfaces needs root.
  ORBELAN_REQUIRE_ROOT();
  testsupport::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  testsupport::FakeResolve1 resolver(bus.address());
  ASSERT_TRUE(resolver.ok());
  tunnelsvc::testing::WireGuardPeerFixture net;
  ASSERT_TRUE(net.ok());
  ::unlink(kWireGuardSocket);
  testsupport::TempFolder dir;

  std::unique_ptr<testsupport::ServiceProcess> program;
  {
    // The child process inherits the namespace in which it is started. The test enters it only for
    // the start and returns at the end of the block, while the service stays inside.
    testsupport::ScopedNetnsEntry inside(net.client);
    ASSERT_TRUE(inside.ok());
    program = std::make_unique<testsupport::ServiceProcess>(
        TUNNELSVC_PATH, std::vector<std::string>{"--console"},
        std::map<std::string, std::string>{{"ORBELAN_TUNNEL_SOCKET", dir.file("svc.sock")},
                                           {"ORBELAN_RESOLVED_BUS_ADDRESS", bus.address()},
                                           {"ORBELAN_RESOLVED_RULE_RECORD", dir.file("rule")},
                                           {"NOTIFY_SOCKET", ""}});
  }
  ASSERT_TRUE(program->started());
  ASSERT_TRUE(program->waitForOutput("running in console mode, Ctrl+C to stop\n", 20s)) << program->output();
  // The service is reached through a socket path and not over the network, so the session works
  // from outside the client namespace.
  testsupport::ServiceSession session(dir.file("svc.sock"));
  ASSERT_TRUE(session.connected());
  tunnelsvc::Message apply = testsupport::makeMessage(
      "applyConfig", {{"generation", "3"},
                      {"provider", "wireguard"},
                      {"peerPublicKey", tunnelsvc::testing::base64Key(net.peerKeys.publicKey)},
                      {"endpointIp", "10.99.0.2"},
                      {"endpointPort", "51821"},
                      {"allowedIps", "10.100.0.0/24"},
                      {"clientAddress", "10.100.0.2/32"},
                      {"serviceVirtualIp", "10.100.0.1"},
                      {"dnsServers", "10.100.0.53"},
                      {"mtu", "1280"},
                      {"persistentKeepalive", "15"}});
  // The private key travels as raw bytes in the blob, while the public key is a base64 text field.
  apply.blob.assign(net.clientKeys.privateKey.begin(), net.clientKeys.privateKey.end());
  auto accepted = session.request(apply);
  ASSERT_TRUE(accepted && accepted->stringField("accepted") == "1") << program->output();
  // Accepting the configuration does not mean that the tunnel is up, so the test waits for two
  // events before it sends traffic.
  ASSERT_TRUE(session.waitForEvents(2)) << program->output();

  std::unique_ptr<testsupport::UdpEchoNode> echo;
  {
    testsupport::ScopedNetnsEntry inside(net.peer);
    echo = std::make_unique<testsupport::UdpEchoNode>(
        testsupport::UdpEchoNode::Options{.address = "10.100.0.1", .port = kProbePort});
  }
  ASSERT_TRUE(echo->ok());

  {
    // The whole probing part runs in the client namespace, because sockets opened outside it would
    // have no route into the tunnel.
    testsupport::ScopedNetnsEntry inside(net.client);
    connection::TunnelUdpProbeClient readiness;
    // The single probe comes first, to show that the tunnel carries packets both ways before the
    // health verdicts are tested.
    auto ready = testsupport::runOnLoop(readiness.probeOnce(QStringLiteral("10.100.0.1"), kProbePort));
    ASSERT_TRUE(ready);
    EXPECT_TRUE(*ready) << program->output();

    connection::TunnelUdpProbeClient probe;
    std::vector<bool> verdicts;
    probe.onHealthChanged = [&](bool healthy) { verdicts.push_back(healthy); };
    // sysfs shows the host's links, not this namespace's, so the process-wide
    // watch cannot classify them here; it is tested on its own.
    probe.hasRealNetwork = [] { return true; };
    auto started = probe.start(QStringLiteral("10.100.0.1"), 3, kProbePort);
    ASSERT_TRUE(pumpUntil([&] { return !verdicts.empty(); }, 5000));
    EXPECT_TRUE(verdicts.back());

    // The node stays in place but stops answering. The limit of 20 s leaves room for the several
    // misses needed before the verdict turns false.
    echo->pause();
    ASSERT_TRUE(pumpUntil([&] { return !verdicts.back(); }, 20000)) << "three misses";
    echo->resume();
    ASSERT_TRUE(pumpUntil([&] { return verdicts.back(); }, 10000));
    // Exactly three entries show that the callback reports changes only, not every probe: healthy
    // at first, lost during the pause, healthy again after it.
    EXPECT_EQ(verdicts, (std::vector<bool>{true, false, true}));
    probe.stop();
  }
  EXPECT_TRUE(echo->violations().empty());

  // The session must close and the service end by itself with exit code 0, not be killed when the
  // test cleans up.
  auto stopped = session.request("stop", {{"reason", "user"}});
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(session.waitClosed());
  EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << program->output();
}

}  // namespace
