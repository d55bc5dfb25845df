// The port-health reporter on virtual time, its verdicts from the real tunnel UDP
// probe over the scripted UDP seam (or handed to the probe's callback directly
// where a test needs a verdict the probe would only give after a recovery).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/base/app_event_bus.h"
#include "app/yarv/grpc_stream/grpc_stream_client.h"
#include "app/yarv/grpc_stream/port_health_reporter.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "tests/support/connection/fake_connectivity_service.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/probe/fake_datagram_transport.h"

namespace {

using namespace std::chrono_literals;
using connection::TunnelProvider;
using yarv::PortReportOutcome;
using yarv::PortReportRequest;
using yarv::PortHealthReporter;

// Drives the reporter through verdict, report, retry and recovery without real sockets or real
// waiting. The fixture hands the reporter a host made of lambdas: they read the tunnel state, byte
// count and answers a test sets, and record what the reporter does in counters and vectors the
// test then checks. A typical test sets those fields, calls open(), advances the virtual loop
// until the probe reaches a verdict and reads the results. Two further tests do without the
// fixture: one checks the pure rules, the other runs the reporter inside the stream client.
struct SentReport {
  PortReportRequest request;
  std::string token;
  kit::MonoTime at;
};

class PortHealthReporterTest : public ::testing::Test {
 protected:
  // The probe asks whether the machine has a real network: this test's own, not the host's.
  PortHealthReporterTest() {
    connection::setNetworkStatus(&networkStatus);
    tunnelState.serviceVirtualIP = " 10.8.0.1 ";
    tunnelState.probePort = 4000;
    tunnelState.endpoint = "node.example:51820";
    unhealthySub = appbase::AppEventBus::instance().on<appbase::ConnectionUnhealthyEvent>(
        [this](const appbase::ConnectionUnhealthyEvent&) { ++unhealthyEvents; });
    healthySub = appbase::AppEventBus::instance().on<appbase::ConnectionHealthyEvent>(
        [this](const appbase::ConnectionHealthyEvent&) { ++healthyEvents; });
  }

  yarv::PortHealthHost host() {
    yarv::PortHealthHost h;
    h.tunnel = [this] { return tunnelState; };
    h.tunnelRxBytes = [this] { return rx; };
    h.updateUdpProbeLatency = [this](int ms) { latencies.push_back(ms); };
    h.networkId = [] { return std::string("net-1"); };
    h.selectedServerId = [this] { return nodeId; };
    h.accessToken = [] { return std::string("raw-token"); };
    // The network id is built into the entry, so a report that carries "net-1/node-7" proves that
    // the reporter passed its own network id to this lookup.
    h.nodeProbeEntries = [](const std::string& networkId) {
      manager::v25::client::Connection_ProbeInfo entry;
      entry.set_servicenodeid(networkId + "/node-7");
      return std::vector<manager::v25::client::Connection_ProbeInfo>{entry};
    };
    // With holdPrepare set, the attempt stays suspended here until the test completes the copy
    // kept in heldPrepares, which shares its future with the local one. That gives a test a report
    // that is in flight for as long as it likes.
    h.prepareUnhealthyPortReport = [this]() -> kit::Task<bool> {
      ++prepares;
      if (holdPrepare) {
        kit::Completer<bool> held;
        heldPrepares.push_back(held);
        co_return co_await held.future();
      }
      co_return prepareAnswer;
    };
    h.handleUnhealthyPortReported = [this]() -> kit::Task<void> {
      ++handedOver;
      co_return;
    };
    h.cancelUnhealthyPortReport = [this](bool resume) { cancels.push_back(resume); };
    h.requestHiddenReconnect = [this]() -> kit::Task<void> {
      ++hiddenReconnects;
      co_return;
    };
    // The parameters are taken by value because this is a coroutine: they then live in its own
    // frame. The attempt is recorded even when it is going to fail, so reports counts attempts,
    // not successes. The error text is one that is classified as "unavailable".
    h.sendReport = [this](PortReportRequest request, std::string token) -> kit::Task<PortReportOutcome> {
      reports.push_back({std::move(request), std::move(token), loop.now()});
      co_return managerUp ? PortReportOutcome{true, {}} : PortReportOutcome{false, "14: UNAVAILABLE: connection refused"};
    };
    h.log.line = [this](connection::LogLevel, const std::string&, const std::string& text) { logs.push_back(text); };
    return h;
  }

  // Lets the probe run unanswered until it declares the tunnel unhealthy.
  void runUntilUnhealthy() {
    // An optional without a value does not equal false, so the loop keeps going while there is no
    // verdict yet and stops at a real negative one.
    runUntil([this] { return reporter.probeHealthy() == false; });
    ASSERT_EQ(reporter.probeHealthy(), std::optional<bool>(false));
  }
  // Advances in 100 ms steps (at most a minute) until `done`, echoing every probe
  // datagram while `echoing`.
  template <class Pred>
  void runUntil(Pred done, bool echoing = false) {
    // 600 steps of 100 ms make the minute. The predicate is tested before a step, so a condition
    // that already holds costs no virtual time, and one that never holds simply runs the minute
    // out; callers check the result themselves.
    for (int i = 0; i < 600 && !done(); ++i) {
      rx += rxPerStep;
      if (echoing) {
        // Datagrams sent in earlier steps are echoed again in each later step, so the probe also
        // sees repeated and late answers while echoing is on.
        for (std::size_t k = 0; k < net.sent.size(); ++k) net.echo(k);
      }
      loop.advance(100ms);
    }
    loop.drain();
  }
  void open() {
    reporter.resetObservationWindow("windowsTunnelConnected");
    loop.drain();
  }
  // rfind with start position 0 can match at the beginning only, which makes this a prefix test.
  // Tests can therefore leave out the variable tail of a line.
  bool logged(const std::string& prefix) const {
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // Gives the milliseconds between neighbouring attempts, one fewer than there are reports:
  // attempts at 1000, 3000 and 7000 ms give 2000 and 4000. With no report or a single one the
  // result is empty.
  std::vector<long> reportGaps() const {
    std::vector<long> gaps;
    for (std::size_t i = 1; i < reports.size(); ++i) {
      gaps.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(reports[i].at - reports[i - 1].at).count()));
    }
    return gaps;
  }

  // The global pointer is cleared in the destructor body, before the members are destroyed, so it
  // does not outlive the networkStatus it points to.
  ~PortHealthReporterTest() override { connection::setNetworkStatus(nullptr); }

  testsupport::VirtualLoop loop;
  std::shared_ptr<testsupport::FakeConnectivityService> connectivity =
      std::make_shared<testsupport::FakeConnectivityService>();
  connection::NetworkStatus networkStatus{connectivity, [](const std::string&, const std::string&) {}};
  testsupport::FakeDatagramTransport net;
  yarv::PortHealthTunnel tunnelState;
  double rx = 0;
  double rxPerStep = 0;
  std::string nodeId = "node-7";
  bool managerUp = true;
  bool prepareAnswer = true;
  bool holdPrepare = false;
  std::vector<kit::Completer<bool>> heldPrepares;
  int prepares = 0;
  int handedOver = 0;
  int hiddenReconnects = 0;
  int unhealthyEvents = 0;
  int healthyEvents = 0;
  std::vector<int> latencies;
  std::vector<bool> cancels;
  std::vector<SentReport> reports;
  std::vector<std::string> logs;
  kit::Subscription unhealthySub;
  kit::Subscription healthySub;
  // Must stay the last member. Its host lambdas use the fields above through this, so those have
  // to be built before it and destroyed after it.
  PortHealthReporter reporter{host(), net};
};

TEST_F(PortHealthReporterTest, SilentWireGuardTunnelReportsTheEndpointPortAndHandsOver) {
  open();
  ASSERT_FALSE(net.sent.empty());
  EXPECT_EQ(net.sent.front().port, 4000);
  EXPECT_EQ(net.sent.front().to, QHostAddress(QStringLiteral("10.8.0.1")));
  runUntilUnhealthy();

  EXPECT_EQ(unhealthyEvents, 1);
  // Going unhealthy publishes a latency of 0 exactly once; other entries in latencies are left
  // open by this check.
  EXPECT_EQ(std::count(latencies.begin(), latencies.end(), 0), 1);
  EXPECT_EQ(prepares, 1);
  ASSERT_EQ(reports.size(), 1u);
  const auto& sent = reports.front();
  EXPECT_EQ(sent.token, "raw-token");
  EXPECT_EQ(sent.request.networkid(), "net-1");
  EXPECT_EQ(sent.request.servicenodeid(), "node-7");
  EXPECT_EQ(sent.request.reportedport(), 51820);
  ASSERT_EQ(sent.request.probeinfo_size(), 1);
  EXPECT_EQ(sent.request.probeinfo(0).servicenodeid(), "net-1/node-7");
  EXPECT_EQ(handedOver, 1);
  EXPECT_FALSE(reporter.retryPending());
  EXPECT_TRUE(logged("report unhealthy port finish port=51820 success=true rearm=true"));
}

TEST_F(PortHealthReporterTest, FailedReportsBackOffAndANewTargetRestartsTheSequence) {
  managerUp = false;
  open();
  runUntilUnhealthy();
  // The sum is 94 s and covers six retries, at 2, 6, 14, 30, 62 and 94 s after the first attempt.
  // The doubling stops at 32 s, which is why the last two waits are equal.
  loop.advance(2s + 4s + 8s + 16s + 32s + 32s);
  EXPECT_EQ(reportGaps(), (std::vector<long>{2000, 4000, 8000, 16000, 32000, 32000}));
  EXPECT_TRUE(logged("reportPortHealth failed port=51820 kind=unavailable tunnelTornDown=true probeHealthy=false"));

  // The manager moves the node to another port during a 32 s wait.
  reports.clear();
  tunnelState.endpoint = "node.example:51821";
  // The wait already running is 32 s long. The attempt at its end finds the new port and starts
  // the sequence again, so further attempts follow 2 s and then 4 s later: three reports, two
  // gaps.
  loop.advance(32s + 2s + 4s);
  EXPECT_EQ(reportGaps(), (std::vector<long>{2000, 4000}));
  EXPECT_EQ(reports.front().request.reportedport(), 51821);
  EXPECT_TRUE(logged("report target changed, reset retry backoff old=net-1/node-7/51820 new=net-1/node-7/51821"));
}

TEST_F(PortHealthReporterTest, VerdictsDuringAReportQueueExactlyOneMoreAttempt) {
  struct Case {
    bool managerUp;
    int reportsAfter;
    bool retryPending;
  };
  // When the first attempt succeeds, the queued verdicts lead to one more report, two in total.
  // When it fails, the count stays at one and a retry is pending instead.
  for (const Case c : {Case{true, 2, false}, Case{false, 1, true}}) {
    SCOPED_TRACE(c.managerUp);
    // A reporter of its own for each case, so no queue or back-off carries over. It shares the
    // fixture's host lambdas and counters, which is why those are reset by hand below.
    PortHealthReporter local{host(), net};
    reports.clear();
    prepares = 0;
    managerUp = c.managerUp;
    holdPrepare = true;
    local.resetObservationWindow("setUp");
    // The first verdict starts an attempt that stops in the held prepare; the second and third
    // arrive while it is in flight. They are handed in directly because the probe would not repeat
    // a negative verdict without a recovery between.
    local.probe().onHealthChanged(false);
    local.probe().onHealthChanged(false);
    local.probe().onHealthChanged(false);
    loop.drain();
    EXPECT_TRUE(logged("queue report: previous report still in flight"));
    ASSERT_EQ(heldPrepares.size(), 1u);
    // Switched off before the held attempt is released, otherwise the queued attempt would be
    // suspended in its own prepare and the second report would not appear.
    holdPrepare = false;
    heldPrepares.front().complete(true);
    heldPrepares.clear();
    loop.drain();
    // A failed attempt leaves the queued verdict to the scheduled retry.
    EXPECT_EQ(static_cast<int>(reports.size()), c.reportsAfter);
    EXPECT_EQ(local.retryPending(), c.retryPending);
    local.stop();
  }
}

TEST_F(PortHealthReporterTest, RefusedPrepareSendsNothingAndSchedulesNoRetry) {
  prepareAnswer = false;
  open();
  runUntilUnhealthy();
  EXPECT_EQ(prepares, 1);
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(reporter.retryPending());
  EXPECT_TRUE(logged("cancel unhealthy port report before API ready=false port=51820"));
  // The unhealthy event is published even though the report was refused: what the user is told
  // does not depend on the prepare step.
  EXPECT_EQ(unhealthyEvents, 1);
}

TEST_F(PortHealthReporterTest, HealthyAfterUnhealthyClearsTheOverlayAndRetriesAndReconnectsQuietly) {
  managerUp = false;
  open();
  runUntilUnhealthy();
  ASSERT_TRUE(reporter.retryPending());
  // Drops the cancels recorded while opening and failing, so a true found later must come from the
  // recovery.
  cancels.clear();
  // The probe's answer comes back: echo everything it sends from now on.
  runUntil([this] { return reporter.probeHealthy() == true; }, true);
  ASSERT_EQ(reporter.probeHealthy(), std::optional<bool>(true));
  EXPECT_EQ(healthyEvents, 1);
  EXPECT_EQ(hiddenReconnects, 1);
  EXPECT_FALSE(reporter.unhealthyActive());
  EXPECT_FALSE(reporter.retryPending());
  EXPECT_EQ(reporter.reportRetryAttempt(), 0);
  EXPECT_NE(std::find(cancels.begin(), cancels.end(), true), cancels.end());
  // The dropped retry never fires while the tunnel stays healthy.
  const auto before = reports.size();
  // The predicate is never true, so this runs a full minute. That is longer than the longest retry
  // delay of 32 s, so a retry that had survived the recovery would show up as another report.
  runUntil([] { return false; }, true);
  EXPECT_EQ(reports.size(), before);
  EXPECT_EQ(reporter.probeHealthy(), std::optional<bool>(true));
}

TEST_F(PortHealthReporterTest, NewConfigurationStopsReportingUntilTheNextReset) {
  open();
  reporter.beginBackendConfigGeneration("grpcConfig");
  EXPECT_FALSE(reporter.reportingEnabled());
  EXPECT_FALSE(reporter.probe().running());
  EXPECT_TRUE(logged("begin backend config generation=1 reason=grpcConfig"));
  // A late verdict from the old configuration, handed in after the probe has stopped. It must be
  // dropped rather than reported against the new configuration.
  reporter.probe().onHealthChanged(false);
  loop.drain();
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(logged("skip report: reporter stopped"));

  reporter.resetObservationWindow("grpcConfigDrainComplete");
  // The reset resumes work inside the same generation: the number is still 1, since beginning a
  // configuration raises it and a reset does not.
  EXPECT_TRUE(logged("reset observation window reason=grpcConfigDrainComplete generation=1"));
}

TEST_F(PortHealthReporterTest, SshTunnelReportsOnlyAnEndpointFailureThatOutlastsTheSettleTime) {
  tunnelState.provider = TunnelProvider::ssh;

  // Traffic still arrives through the tunnel: no overlay, the probe is told.
  {
    // Adds 100 bytes per 100 ms step. No datagram is echoed here, so the healthy verdict below
    // comes from the growing byte count alone.
    rxPerStep = 100;
    open();
    runUntil([this] { return logged("SSH rx progressed during UDP failure"); });
    EXPECT_TRUE(logged("SSH rx progressed during UDP failure"));
    EXPECT_EQ(reporter.probeHealthy(), std::optional<bool>(true));
    EXPECT_EQ(unhealthyEvents, 0);
    reporter.stop();
  }
  // No traffic and no endpoint failure: the overlay only, never a report.
  {
    rxPerStep = 0;
    open();
    runUntilUnhealthy();
    // A minute is far beyond the 10 s settle time, so a report that was merely deferred would have
    // been sent by now.
    loop.advance(60s);
    EXPECT_EQ(unhealthyEvents, 1);
    EXPECT_TRUE(reports.empty());
    reporter.stop();
  }
  // An endpoint failure the session recovers from within 10 s: nothing sent.
  {
    open();
    reporter.recordSshEndpointFailure("ssh_connect_timeout");
    loop.advance(5s);
    reporter.recordSshSessionEstablished();
    // Takes the clock to 15 s after the failure, past the 10 s mark at which the report would have
    // gone out had the new session not withdrawn it.
    loop.advance(10s);
    EXPECT_TRUE(reports.empty());
    reporter.stop();
  }
  // An endpoint failure that lasts: one report after the settle time.
  {
    open();
    reporter.recordSshEndpointFailure("ssh_connect_timeout");
    EXPECT_TRUE(logged("SSH endpoint failure report deferred settleMs=10000 reason=ssh_connect_timeout"));
    // The two steps bracket the settle time: nothing at 9.9 s, one report by 10.1 s.
    loop.advance(9900ms);
    EXPECT_TRUE(reports.empty());
    loop.advance(200ms);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().request.reportedport(), 51820);
  }
}

TEST(PortHealthReporterRules, FailureKindsEndpointPortsAndDelays) {
  // The DNS wording wins over the status number: the first text starts with 14, the gRPC code for
  // unavailable, and is still "dns". Texts without a number are classified by their words, and
  // what matches nothing is "other".
  const std::vector<std::pair<std::string, std::string>> kinds{
      {"14: DNS resolution failed for node.example", "dns"},
      {"getaddrinfo ENOTFOUND", "dns"},
      {"14: UNAVAILABLE: connection refused", "unavailable"},
      {"4: Deadline Exceeded", "deadline"},
      {"16: Unauthenticated", "auth"},
      {"token expired", "auth"},
      {"13: internal", "other"},
  };
  for (const auto& [text, kind] : kinds) EXPECT_EQ(yarv::classifyPortReportFailure(text), kind) << text;

  // The port is what follows the last colon, so the colons inside "[::1]" do no harm. Outer spaces
  // are ignored. An empty host, an empty port, a port that is not a number and a missing colon all
  // give no value.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> ports{
      {"node.example:51820", 51820}, {" 1.2.3.4:443 ", 443}, {"[::1]:7", 7}, {"", std::nullopt},
      {":51820", std::nullopt},      {"host:", std::nullopt}, {"host:x1", std::nullopt}, {"host", std::nullopt},
  };
  for (const auto& [endpoint, port] : ports) EXPECT_EQ(yarv::endpointPort(endpoint), port) << endpoint;

  std::vector<int> delays;
  // The delay is 2000 ms doubled per attempt and capped at 32000: attempt 0 gives 2000, attempt 3
  // gives 16000, attempt 4 and above give 32000. A negative attempt counts as 0.
  for (int attempt = -1; attempt <= 6; ++attempt)
    delays.push_back(PortHealthReporter::reportRetryDelayMsForAttempt(attempt));
  EXPECT_EQ(delays, (std::vector<int>{2000, 2000, 4000, 8000, 16000, 32000, 32000, 32000}));
}

// The stream client carries the reporter's calls into the VPN service and stops
// it on an outage (keeping the overlay) and on dispose.
TEST(PortHealthThroughStreamClient, ReporterReachesTheVpnServiceThroughTheClient) {
  testsupport::VirtualLoop loop;
  testsupport::FakeDatagramTransport net;
  testsupport::VpnRig rig;
  auto service = rig.vpn;
  // With the prepare refused, the verdict travels as far as the VPN service and stops there, so
  // this test needs no way of sending a report.
  service->prepareAnswer = false;
  yarv::GrpcStreamClientDeps deps;
  deps.virtualNetwork = rig.virtualNetwork;
  deps.vpnService = [service] { return service; };
  deps.accessToken = [] { return std::string("raw-token"); };
  deps.portHealthHost = [&net] {
    yarv::PortHealthHost host;
    host.transport = &net;
    host.tunnel = [] { return yarv::PortHealthTunnel{TunnelProvider::wireGuard, "10.8.0.1", 4000, "h:51820"}; };
    return host;
  };
  yarv::GrpcStreamClient client(deps);
  EXPECT_FALSE(client.isUdpProbeUnhealthy());

  client.resetPortHealthObservation("setUp");
  loop.drain();
  EXPECT_FALSE(client.isUdpProbeUnhealthy()) << "no verdict yet";
  EXPECT_TRUE(client.portHealthReporter().reportingEnabled());
  // Opening a window asks the service to cancel an earlier report, without resuming.
  EXPECT_EQ(service->portReportCancels, (std::vector<bool>{false}));
  client.portHealthReporter().probe().onHealthChanged(false);
  loop.drain();
  EXPECT_EQ(client.isPortProbeHealthy(), std::optional<bool>(false));
  EXPECT_TRUE(client.isUdpProbeUnhealthy());
  EXPECT_EQ(service->portReportPrepares, 1);
  EXPECT_TRUE(client.portHealthReporter().unhealthyActive());

  // A pause with false also ends the unhealthy state, besides stopping the probe and the
  // reporting.
  client.pausePortHealthReporting(false, "logout");
  EXPECT_FALSE(client.portHealthReporter().reportingEnabled());
  EXPECT_FALSE(client.portHealthReporter().unhealthyActive());
  EXPECT_FALSE(client.portHealthReporter().probe().running());
  // A stopped probe keeps its verdict: a stream outage still reads it.
  EXPECT_TRUE(client.isUdpProbeUnhealthy());

  client.beginPortHealthConfigGeneration("grpcConfig");
  EXPECT_EQ(client.portHealthReporter().backendConfigGeneration(), 1);
  EXPECT_FALSE(client.isUdpProbeUnhealthy()) << "a new configuration starts without a verdict";
}

}  // namespace
