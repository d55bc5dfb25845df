// The port-health reporter wired as the application wires it (the stream client's
// collaborators from applicationStreamClientDeps), against the test manager with
// sessions checked: the ClientReport as the manager records it, the 3 s deadline
// and the retry ladder, a stream outage, and a real run against the UDP echo node.
// Virtual time drives the probe and the ladder; real events carry the manager's
// answers and the echo node's datagrams.
#include <gtest/gtest.h>

#include "app/shared/modules/connection/network_status/network_status.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/locator.h"
#include "app/shared/base/app_event_bus.h"
#include "app/yarv/grpc_stream/grpc_stream_client.h"
#include "app/yarv/grpc_stream/grpc_stream_client_services.h"
#include "app/yarv/grpc_stream/port_health_reporter.h"
#include "tests/app/shared/net/repository/call_layer_fixture.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/grpc_stream/real_time_pump.h"
#include "tests/support/probe/fake_datagram_transport.h"
#include "tests/support/probe/udp_echo_node.h"

namespace {

using namespace std::chrono_literals;
using testmanager::Reply;
using testmanager::StreamStep;
using yarv::ControlStreamMessage;
using ReportReq = manager::v25::client::Connection_ReportReq;

// The real UDP transport, counting what the probe sends so a test can wait for
// the echo node to have read it all.
class CountingTransport : public connection::DatagramTransport {
 public:
  void resolve(const QString& host, std::function<void(connection::ResolveResult)> done) override {
    connection::qtDatagramTransport().resolve(host, std::move(done));
  }
  connection::BindResult bind(QAbstractSocket::NetworkLayerProtocol family) override {
    auto result = connection::qtDatagramTransport().bind(family);
    if (result.socket) result.socket = std::make_unique<Socket>(std::move(result.socket), &sent);
    return result;
  }
  int sent = 0;

 private:
  class Socket : public connection::DatagramSocket {
   public:
    Socket(std::unique_ptr<connection::DatagramSocket> inner, int* sent) : inner_(std::move(inner)), sent_(sent) {}
    void listen(ReceiveHandler onDatagram, ErrorHandler onError) override {
      inner_->listen(std::move(onDatagram), std::move(onError));
    }
    connection::SendResult sendTo(const QByteArray& data, const QHostAddress& to, quint16 port) override {
      auto result = inner_->sendTo(data, to, port);
      if (!result.error) ++*sent_;
      return result;
    }
    std::optional<connection::SocketError> bindToInterface(int index) override { return inner_->bindToInterface(index); }
    void close() override { inner_->close(); }

   private:
    std::unique_ptr<connection::DatagramSocket> inner_;
    int* sent_;
  };
};

ControlStreamMessage statsFrame() {
  ControlStreamMessage m;
  m.set_action(ControlStreamMessage::ACTION_UPDATE_STATS);
  return m;
}

class PortHealthAtTheManager : public calltest::CallLayerFixture {
 protected:
  void SetUp() override {
    CallLayerFixture::SetUp();
    if (HasFatalFailure()) return;
    pair = signIn();
    // A stats frame answers the handshake; without a CONNECT no idle watchdog runs,
    // so the stream stays up however far virtual time moves.
    manager->on("ClientConnectTunnel").reply(Reply::liveStream({StreamStep::frame(statsFrame())}));

    rig = std::make_unique<testsupport::VpnRig>();
    // The probe asks whether the machine has a real network: the rig's, not the host's.
    connection::setNetworkStatus(rig->networkStatus.get());
    kit::Locator::instance().put(rig->virtualNetwork, {}, true);
    auto& network = *rig->virtualNetwork;
    network.tunnelProvider = connection::TunnelProvider::wireGuard;
    network.serviceVirtualIP.set("10.8.0.1");
    network.probePort = 4000;
    network.endpoint = "node.example:51820";
    // The manager chose the node; the user asked for automatic choice.
    ControlStreamMessage config;
    config.set_action(ControlStreamMessage::ACTION_CONNECT);
    config.mutable_onlineconfig()->set_servicenodeid("node-7");
    network.updateConnectionResponse(config);

    unhealthySub = appbase::AppEventBus::instance().on<appbase::ConnectionUnhealthyEvent>(
        [this](const appbase::ConnectionUnhealthyEvent&) { ++unhealthyEvents; });
    healthySub = appbase::AppEventBus::instance().on<appbase::ConnectionHealthyEvent>(
        [this](const appbase::ConnectionHealthyEvent&) { ++healthyEvents; });
  }

  void TearDown() override {
    if (streamClient) {
      bool disposed = false;
      auto disposing = testsupport::markDone(streamClient->disposeStream(), &disposed);
      testsupport::waitReal(loop, [&] { return disposed; });
      streamClient.reset();
    }
    connection::setNetworkStatus(nullptr);
    rig.reset();
    CallLayerFixture::TearDown();
  }

  // The application's collaborators, the probe's UDP going to `transport`.
  void makeClient(connection::DatagramTransport* transport) {
    auto deps = yarv::applicationStreamClientDeps(
        *client, std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates()));
    auto appHost = deps.portHealthHost;
    deps.portHealthHost = [appHost, transport] {
      auto host = appHost();
      host.transport = transport;
      return host;
    };
    deps.nodeProbeEntries = [](const std::string& networkId) {
      yarv::ProbeInfo entry;
      entry.set_servicenodeid(networkId + "/node-7");
      entry.set_latency(21);
      entry.set_measureat(1000);
      return std::vector<yarv::ProbeInfo>{entry};
    };
    deps.log.line = [this](connection::LogLevel, const std::string&, const std::string& text) {
      lines.push_back(text);
    };
    streamClient = std::make_unique<yarv::GrpcStreamClient>(std::move(deps));
    bool opened = false;
    auto opening = testsupport::markDone(
        streamClient->initClientNodeOnlineStream(
            "wg-pub", "net-1", "staff", "Auto", true, [this](const ControlStreamMessage&) { ++frames; },
            [](std::exception_ptr, std::string) -> kit::Task<void> { co_return; }),
        &opened);
    ASSERT_TRUE(waitReal([&] { return opened && frames == 1; }));
  }

  yarv::PortHealthReporter& reporter() { return streamClient->portHealthReporter(); }

  // Real events only (gRPC answers, echoed datagrams); virtual time stands still.
  bool waitReal(const std::function<bool()>& done, int limitMs = 15000) {
    return testsupport::waitReal(loop, done, limitMs);
  }

  // Virtual time in 100 ms steps until `done`; after each step, what `settled`
  // waits for (an echo on its way back) is let in first.
  bool runVirtual(const std::function<bool()>& done, kit::Duration limit = 60s,
                  const std::function<bool()>& settled = {}) {
    const kit::MonoTime end = loop.now() + limit;
    while (!done() && loop.now() < end) {
      loop.advance(100ms);
      if (settled) waitReal(settled, 5000);
      QCoreApplication::processEvents();
      loop.drain();
    }
    return done();
  }

  std::string dump() const {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }
  int linesWith(const std::string& part) const {
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }

  testmanager::TokenPair pair;
  // The probe's UDP: scripted and silent, or real sockets counted. They outlive the client.
  testsupport::FakeDatagramTransport silent;
  CountingTransport udp;
  std::unique_ptr<testsupport::VpnRig> rig;
  std::unique_ptr<yarv::GrpcStreamClient> streamClient;
  std::vector<std::string> lines;
  int frames = 0;
  int unhealthyEvents = 0;
  int healthyEvents = 0;
  kit::Subscription unhealthySub;
  kit::Subscription healthySub;
};

TEST_F(PortHealthAtTheManager, TheReportCarriesTheTargetAndTheRawTokenAndAHeldCallFailsAtThreeSeconds) {
  ASSERT_NO_FATAL_FAILURE(makeClient(&silent));
  // The first report is held past its deadline; the next is answered.
  manager->on("ClientReport").once(Reply::delayed(3500ms, Reply::answer(manager::v25::client::Empty())));

  streamClient->resetPortHealthObservation("windowsTunnelConnected");
  ASSERT_TRUE(runVirtual([&] { return reporter().probeHealthy() == false; }));
  EXPECT_EQ(unhealthyEvents, 1);
  EXPECT_EQ(rig->vpn->portReportPrepares, 1);
  ASSERT_TRUE(waitReal([&] { return linesWith("reportPortHealth failed") == 1; })) << dump();

  ASSERT_EQ(manager->callCount("ClientReport"), 1u);
  const auto call = manager->calls("ClientReport").front();
  const auto sent = call.request<ReportReq>();
  EXPECT_EQ(sent.networkid(), "net-1");
  EXPECT_EQ(sent.servicenodeid(), "node-7");
  EXPECT_EQ(sent.reportedport(), 51820);
  ASSERT_EQ(sent.probeinfo_size(), 1);
  EXPECT_EQ(sent.probeinfo(0).servicenodeid(), "net-1/node-7");
  EXPECT_EQ(sent.probeinfo(0).port(), 0);
  EXPECT_EQ(call.authorization(), std::optional<std::string>(pair.accessToken));
  ASSERT_TRUE(call.timeoutAtArrival().has_value());
  // The wire rounds the timeout up a little.
  EXPECT_GT(*call.timeoutAtArrival(), 2500ms);
  EXPECT_LE(*call.timeoutAtArrival(), 3100ms);
  EXPECT_EQ(linesWith("reportPortHealth failed port=51820 kind=deadline tunnelTornDown=true probeHealthy=false"), 1);
  EXPECT_EQ(rig->vpn->portReportsHandedOver, 0);
  EXPECT_TRUE(reporter().retryPending());

  // The ladder goes on: 2 s later the second attempt reaches the manager.
  loop.advance(1900ms);
  EXPECT_EQ(linesWith("reportPortHealth start"), 1);
  loop.advance(200ms);
  EXPECT_EQ(linesWith("prepare unhealthy port report port=51820 attempt=2"), 1);
  ASSERT_TRUE(waitReal([&] { return rig->vpn->portReportsHandedOver == 1; }));
  EXPECT_EQ(manager->callCount("ClientReport"), 2u);
  EXPECT_EQ(manager->calls("ClientReport").back().authorization(), std::optional<std::string>(pair.accessToken));
  EXPECT_EQ(linesWith("report unhealthy port finish port=51820 success=true rearm=true"), 1);
  EXPECT_FALSE(reporter().retryPending());
  EXPECT_EQ(unhealthyEvents, 1);
}

TEST_F(PortHealthAtTheManager, AStreamOutageStopsTheReportsButKeepsTheProbeTheOverlayAndTheLadder) {
  ASSERT_NO_FATAL_FAILURE(makeClient(&silent));
  manager->on("ClientReport").reply(Reply::status(grpc::StatusCode::UNAVAILABLE, "node port down"));
  const auto failures = [&](int n) { return waitReal([&] { return linesWith("reportPortHealth failed") == n; }); };

  streamClient->resetPortHealthObservation("windowsTunnelConnected");
  ASSERT_TRUE(runVirtual([&] { return reporter().probeHealthy() == false; }));
  ASSERT_TRUE(failures(1));
  loop.advance(2s);
  ASSERT_TRUE(failures(2));
  ASSERT_TRUE(reporter().retryPending());
  ASSERT_EQ(reporter().reportRetryAttempt(), 2);

  // The manager cuts the control stream.
  manager->openStream("ClientConnectTunnel")->dropConnection();
  ASSERT_TRUE(waitReal([&] { return rig->vpn->streamOutages.size() == 1; }));
  EXPECT_EQ(linesWith("stop UDP probe based health reporter preserveUnhealthy=true keepProbe=true"), 1);
  EXPECT_FALSE(reporter().reportingEnabled());
  EXPECT_FALSE(reporter().retryPending());
  EXPECT_TRUE(reporter().probe().running());
  EXPECT_TRUE(reporter().unhealthyActive());
  EXPECT_EQ(reporter().reportRetryAttempt(), 2);
  EXPECT_EQ(healthyEvents, 0);

  // The dropped 4 s retry never fires; the stream comes back after its 2 s back-off.
  loop.advance(5s);
  ASSERT_TRUE(waitReal([&] { return rig->vpn->streamRecoveries == 1; }));
  EXPECT_EQ(linesWith("reportPortHealth start"), 2);

  // Recovered with the tunnel up, the VPN service opens a new observation window:
  // the same target's ladder goes on at its third attempt and the 8 s step.
  streamClient->resetPortHealthObservation("grpcStreamRecoveredTunnelConnected");
  ASSERT_TRUE(runVirtual([&] { return reporter().probeHealthy() == false; }));
  ASSERT_TRUE(failures(3));
  EXPECT_EQ(linesWith("prepare unhealthy port report port=51820 attempt=3"), 1);
  EXPECT_EQ(linesWith("schedule unhealthy port report retry delayMs=8000 nextAttempt=4"), 1);
  EXPECT_EQ(unhealthyEvents, 1);
  EXPECT_EQ(healthyEvents, 0);

  // Disposing forgets it all: the overlay drops and the ladder starts over.
  bool disposed = false;
  auto disposing = testsupport::markDone(streamClient->disposeStream(), &disposed);
  ASSERT_TRUE(waitReal([&] { return disposed; }));
  EXPECT_FALSE(reporter().unhealthyActive());
  EXPECT_EQ(reporter().reportRetryAttempt(), 0);
  EXPECT_FALSE(reporter().probe().running());
}

// The outage's re-check reads the probe's verdict: a node that falls silent while
// the control stream is down turns it unhealthy, with no report sent meanwhile.
TEST_F(PortHealthAtTheManager, DuringAStreamOutageTheProbeVerdictStaysLive) {
  testsupport::UdpEchoNode node({.address = "127.0.0.1"});
  ASSERT_TRUE(node.ok());
  rig->virtualNetwork->serviceVirtualIP.set("127.0.0.1");
  rig->virtualNetwork->probePort = node.port();
  ASSERT_NO_FATAL_FAILURE(makeClient(&udp));
  bool paused = false;
  const auto echoesIn = [&] { return node.received() >= udp.sent && (paused || node.echoed() >= node.received()); };
  streamClient->resetPortHealthObservation("windowsTunnelConnected");
  ASSERT_TRUE(waitReal([&] { return reporter().probeHealthy() == true; }));

  // The stream breaks and stays down.
  manager->on("ClientConnectTunnel").reply(Reply::status(grpc::StatusCode::UNAVAILABLE, "manager away"));
  manager->openStream("ClientConnectTunnel")->dropConnection();
  ASSERT_TRUE(waitReal([&] { return rig->vpn->streamOutages.size() == 1; }));
  EXPECT_FALSE(streamClient->isUdpProbeUnhealthy());

  node.pause();
  paused = true;
  EXPECT_TRUE(runVirtual([&] { return streamClient->isUdpProbeUnhealthy(); }, 60s, echoesIn));
  EXPECT_EQ(rig->vpn->streamRecoveries, 0);
  EXPECT_EQ(manager->callCount("ClientReport"), 0u);
  node.resume();
}

TEST_F(PortHealthAtTheManager, ASilencedEchoNodeIsReportedAndItsAnswersClearTheOverlay) {
  testsupport::UdpEchoNode node({.address = "127.0.0.1"});
  ASSERT_TRUE(node.ok());
  rig->virtualNetwork->serviceVirtualIP.set(" 127.0.0.1 ");
  rig->virtualNetwork->probePort = node.port();
  ASSERT_NO_FATAL_FAILURE(makeClient(&udp));
  bool paused = false;
  int dropped = 0;
  // After each virtual step the node has read everything sent, and what it owes
  // is back, before time moves on: no echo is late by the virtual clock.
  const auto echoesIn = [&] {
    return node.received() >= udp.sent && (paused || node.echoed() >= node.received() - dropped);
  };

  streamClient->resetPortHealthObservation("windowsTunnelConnected");
  ASSERT_TRUE(waitReal([&] { return reporter().probeHealthy() == true; }));
  EXPECT_EQ(rig->vpn->portReportPrepares, 0);

  node.pause();
  paused = true;
  ASSERT_TRUE(runVirtual([&] { return reporter().probeHealthy() == false; }, 60s, echoesIn));
  EXPECT_EQ(unhealthyEvents, 1);
  ASSERT_TRUE(waitReal([&] { return rig->vpn->portReportsHandedOver == 1; }));
  ASSERT_EQ(manager->callCount("ClientReport"), 1u);
  const auto sent = manager->calls("ClientReport").front().request<ReportReq>();
  EXPECT_EQ(sent.reportedport(), 51820);
  EXPECT_EQ(sent.servicenodeid(), "node-7");
  // The tunnel is rebuilt meanwhile; the control stream has been silent a while.
  runVirtual([] { return false; }, 10s, echoesIn);

  // The node answers again: the overlay clears, the report is released and the
  // silent control stream is reopened quietly.
  rig->vpn->portReportCancels.clear();
  ASSERT_TRUE(waitReal(echoesIn));
  dropped = node.received() - node.echoed();
  node.resume();
  paused = false;
  ASSERT_TRUE(runVirtual([&] { return reporter().probeHealthy() == true; }, 60s, echoesIn));
  EXPECT_EQ(healthyEvents, 1);
  EXPECT_FALSE(reporter().unhealthyActive());
  ASSERT_FALSE(rig->vpn->portReportCancels.empty());
  EXPECT_TRUE(rig->vpn->portReportCancels.front());  // the held configuration is released
  ASSERT_TRUE(waitReal([&] { return rig->vpn->streamRecoveries == 1; }));
  EXPECT_EQ(manager->callCount("ClientConnectTunnel"), 2u);
  EXPECT_TRUE(rig->vpn->streamOutages.empty());
  // While the stream reopens unseen no report may start; the probe keeps watching.
  EXPECT_EQ(linesWith("pause Windows port health reporting reason=hiddenGrpcReconnect preserveUnhealthy=false "
                      "keepProbe=true"),
            1);
  EXPECT_FALSE(reporter().reportingEnabled());
  EXPECT_TRUE(reporter().probe().running());
  EXPECT_EQ(manager->callCount("ClientReport"), 1u);
  EXPECT_TRUE(node.violations().empty());
}

}  // namespace
