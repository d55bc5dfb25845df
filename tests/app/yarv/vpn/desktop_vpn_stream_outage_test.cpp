// The platform VPN service when the control stream breaks and when a node port is
// reported bad, on virtual time: the fake "wgcontrol" plug-in, the scripted
// control stream (its probe verdict set by the test), the real tunnel model and
// the UDP echo node as the node's probe port.
#include <gtest/gtest.h>

#include <QByteArray>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/common/storage/key_value_store.h"
#include "app/kit/clock.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"
#include "app/yarv/vpn/desktop_vpn_service.h"
#include "tests/support/connection/scripted_control_stream.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/grpc_stream/real_time_pump.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/probe/udp_echo_node.h"

using namespace std::chrono_literals;
using connection::TunnelProvider;
using connection::UserIntent;
using connection::VpnDisplayState;
using connection::VpnTunnelState;
using uiengine::Value;
using yarv::ControlStreamMessage;

namespace {

// What gRPC and the system resolvers print for the failures a stream meets.
const std::string kTlsError =
    "gRPC Error (code: 14, codeName: UNAVAILABLE, message: Ssl handshake failed: SSL_ERROR_SSL)";
// Carries the same code 14 and UNAVAILABLE as the look-up failure below. The status cannot
// separate them, so the decision has to read the message text.
const std::string kRefusedError =
    "gRPC Error (code: 14, codeName: UNAVAILABLE, message: failed to connect to all addresses; last error: UNKNOWN: "
    "ipv4:127.0.0.1:7926: Connection refused)";
const std::string kDnsError =
    "gRPC Error (code: 14, codeName: UNAVAILABLE, message: DNS resolution failed for manager.example:7926: C-ares "
    "status is not ARES_SUCCESS qtype=A name=manager.example is_balancer=0: Domain name not found)";
// A look-up failure without the gRPC wrapping. It must be recognised by its wording alone, since
// there is no status code to find.
const std::string kHostLookupError = "SocketException: Failed host lookup: 'manager.example'";

// Takes either integer width and answers -1 for a missing key or another type, so an absent
// generation fails the comparison with a plain number.
int64_t integer(const Value& arguments, const char* key) {
  const Value* v = arguments.map()->find(key);
  if (v == nullptr) return -1;
  if (auto* i = v->as<int32_t>()) return *i;
  if (auto* l = v->as<int64_t>()) return *l;
  return -1;
}

// A WireGuard key is 32 bytes, which Base64 turns into 44 characters. Different fill letters give
// different peers, so a configuration with 'r' or 'q' counts as changed against the first one with
// 'p'.
std::string base64Key(char fill) { return QByteArray(32, fill).toBase64().toStdString(); }

// Both parameters are taken by value and live in the coroutine frame, so the result slot stays
// valid however long the task runs. An empty optional means "not finished yet", which differs from
// a finished false. Callers keep the returned task in a local while they drive the loop.
template <typename T>
kit::Task<void> capture(kit::Task<T> task, std::shared_ptr<std::optional<T>> into) {
  *into = co_await task;
}

// The service over its collaborators, made fresh where a table needs one per row.
struct Bench {
  // Builds the service with the real network service between it and the fakes. The port is the
  // node's probe port; the default 0 serves rows that set the state directly and make no
  // connection.
  explicit Bench(int echoPort = 0) : echoPort(echoPort) {
    rig.virtualNetwork->actualAllowedIPs.clear();
    // The plug-in accepts everything by default and reports the native stage as "connected". A
    // test that needs a refusal, an error or another stage replaces the single reply it is about.
    rig.wgcontrol.setReply("wgApplyConfig", Value(true));
    rig.wgcontrol.setReply("sshStart", Value(true));
    rig.wgcontrol.setReply("sshStreamState", Value(true));
    rig.wgcontrol.setReply("sshStop", Value(true));
    rig.wgcontrol.setReply("stage", Value("connected"));

    connection::VirtualNetworkServiceDeps networkDeps;
    // The network, messenger and snapshot store are passed as raw pointers, so the bench must keep
    // them alive longer than the network service. The member order below takes care of that.
    networkDeps.network = rig.virtualNetwork.get();
    networkDeps.runnerMessenger = &rig.application;
    networkDeps.currentManagerAddress = [] { return std::string("127.0.0.1:7926"); };
    networkDeps.cachedManagerExcludeIpFor = [](const std::string&) { return std::string(); };
    networkDeps.signedInAccountId = [] { return std::string("acct"); };
    networkDeps.snapshots = &snapshots.storage();
    networkDeps.log = rig.log;
    networkService = std::make_shared<connection::VirtualNetworkService>(networkDeps);
    stream = std::make_shared<testsupport::ScriptedControlStream>(rig.virtualNetwork);

    yarv::DesktopVpnServiceDeps deps;
    deps.machine.controller = rig.controller;
    deps.machine.network = rig.virtualNetwork;
    deps.machine.traffic = &rig.traffic;
    deps.machine.plugin = &rig.plugin;
    deps.machine.log = rig.log;
    deps.stream = stream;
    deps.networkService = networkService;
    deps.managerHost = [] { return std::string("127.0.0.1"); };
    deps.sweepTempConfigs = []() -> kit::Task<void> { co_return; };
    deps.addGrpcStreamListener = [](yarv::TunnelPluginChannel&) -> kit::Task<void> { co_return; };
    deps.streamLogout = []() -> kit::Task<void> { co_return; };
    deps.showDisconnectDialog = [](int) {};
    service = std::make_shared<yarv::DesktopVpnService>(std::move(deps));

    // The selected network and node carry the same ids as wgConfig() puts into its message, so the
    // delivered configuration belongs to the current selection.
    connection::VpnConnectionController::setNetwork(rig.controller->selectedNetwork,
                                                    testsupport::VpnRig::network("net-1"));
    connection::VpnConnectionController::setNode(rig.controller->selectedServer, testsupport::VpnRig::node("node-1"));
  }

  // Up as far as the state machine knows; no tunnel model behind it.
  void markConnected() {
    service->updateIntent(UserIntent::userConnect);
    service->updateLifecycle(VpnTunnelState::connected);
  }

  // Builds the message that delivers a WireGuard configuration. Tests vary the peer key to make it
  // a changed configuration, and the node id to make it fit a node switch.
  ControlStreamMessage wgConfig(const std::string& peer = base64Key('p'), const std::string& node = "node-1") const {
    ControlStreamMessage m;
    m.set_action(ControlStreamMessage::ACTION_CONNECT);
    m.set_timestamp(1);
    auto* c = m.mutable_onlineconfig();
    c->set_serviceendpoint("198.51.100.9:51820");
    c->set_tunnelprovider("wireguard");
    c->add_proxycidrs("10.9.0.0/16");
    c->add_dns("10.9.0.53");
    c->set_probeport(echoPort);
    c->set_servicenodeid(node);
    c->set_networkid("net-1");
    c->mutable_wireguard()->set_servicepublickey(peer);
    c->mutable_wireguard()->set_servicevirtualip("127.0.0.1");  // the echo node
    c->mutable_wireguard()->set_clientvirtualip("10.9.0.2");
    return m;
  }

  VpnDisplayState display() const { return rig.controller->vpnDisplayState.value(); }
  // A tunnel stop is recognised by its stopTrafficCounter call. Tests that need a stop to stay
  // unfinished hold the reply to this same call.
  size_t stops() const { return rig.wgcontrol.callCount("stopTrafficCounter"); }

  // The order of the members is also their lifetime: the rig comes before the plug-in that
  // registers on its runner, the store before the snapshots that refer to it, and the service
  // last, so that it is destroyed before everything it uses.
  int echoPort;
  testsupport::VpnRig rig;
  testsupport::FakePlugin obfuscation{rig.runner, "traffic_obfuscation"};
  std::unique_ptr<app::KeyValueStore> snapshotStore = app::KeyValueStore::inMemory();
  connection::KeyValueConnectionSnapshots snapshots{*snapshotStore, {}};
  std::shared_ptr<connection::VirtualNetworkService> networkService;
  std::shared_ptr<testsupport::ScriptedControlStream> stream;
  std::shared_ptr<yarv::DesktopVpnService> service;
};

// Holds one bench wired to a live echo node for tests that need a real connect. Table tests make a
// separate bench for each row and share only this loop.
class StreamOutageTest : public ::testing::Test {
 protected:
  // Queued work is run out while the bench still exists, since members are destroyed after this
  // body. The collected log is printed only for a failed test, where it shows the order of
  // decisions.
  ~StreamOutageTest() override {
    loop.drain();
    if (HasFailure())
      for (const auto& line : bench.rig.lines) std::cerr << line << "\n";
  }

  // A WireGuard connection that passed its first readiness probe.
  void connectWireGuard() {
    // The answer is queued before the start, because the service fetches its configuration from
    // the stream while it is starting.
    bench.stream->answers.push_back(bench.wgConfig());
    auto started = std::make_shared<std::optional<bool>>();
    auto runner = capture(bench.service->start({.isReconnect = false, .userIntent = true}), started);
    // The probe crosses a real UDP socket, so advancing virtual time alone cannot finish the
    // start. This waits in real time, with a limit, until the result arrives.
    ASSERT_TRUE(testsupport::waitReal(loop, [&] { return started->has_value(); }, 10000));
    ASSERT_EQ(started->value_or(false), true);
    ASSERT_EQ(bench.display(), VpnDisplayState::connected);
    // Clearing the calls, events and lines lets the tests count from zero after the connect. The
    // stream's fetches are kept on purpose of the counts below: one fetch there means the
    // connect's own and no new stream.
    bench.rig.wgcontrol.clearCalls();
    bench.stream->events.clear();
    bench.rig.lines.clear();
  }

  // loop.run() hands back an optional. An unfinished preparation is read as a refusal here, so it
  // cannot pass for a true.
  bool prepare() {
    auto ready = loop.run(bench.service->prepareUnhealthyPortReport());
    return ready.value_or(false);
  }

  testsupport::VirtualLoop loop;
  testsupport::UdpEchoNode echo{{}};
  // The echo node is declared first because its port goes into the bench. The references below it
  // point into the bench and spare the tests the longer path.
  Bench bench{echo.port()};
  yarv::DesktopVpnService& service = *bench.service;
  testsupport::ScriptedControlStream& stream = *bench.stream;
  testsupport::VpnRig& rig = bench.rig;
};

// Only name-resolution wording may count, in the forms different resolvers print. A refused
// connection, a TLS failure, a deadline or an idle stream speaks for a manager whose name was
// resolved or says nothing about the name, and an empty text blames nothing.
TEST(StreamOutageDecision, NameLookupFailuresAreToldApart) {
  const std::pair<std::string, bool> rows[] = {
      {kDnsError, true},
      {"Domain name not found", true},
      {kHostLookupError, true},
      {"getaddrinfo ENOTFOUND manager.example", true},
      {"nodename nor servname provided, or not known", true},
      {"No address associated with hostname", true},
      {"Unable to resolve host \"manager.example\"", true},
      {"Temporary failure in name resolution", true},
      {"", false},
      {kTlsError, false},
      {kRefusedError, false},
      {"gRPC Error (code: 4, codeName: DEADLINE_EXCEEDED, message: Deadline Exceeded)", false},
      {"stream idle for 20000 ms", false},
  };
  for (const auto& [text, lookup] : rows)
    EXPECT_EQ(yarv::DesktopVpnService::isGrpcDnsLookupError(text), lookup) << text;
}

// One decision per row, from a running outage: the line it logs, the deferred
// re-check it arms, and whether the tunnel is stopped.
TEST(StreamOutageDecision, TheTeardownDecisionTakesItsStepsInOrder) {
  // The texts are checked word for word, since the log line is how a row proves which step ended
  // the decision. The last two are only beginnings; the rows append the state values.
  const std::string skipBypassed = "skip teardown: manager is bypassed, only DNS hijack justifies teardown";
  const std::string skipProbe = "skip teardown: UDP probe has not concluded unhealthy, tunnel is not the cause";
  const std::string skipOwned = "skip teardown: unhealthy report/recovery owns the tunnel ";
  const std::string skipLocal = "skip teardown: local reconnect in flight ";
  using Prepare = std::function<void(yarv::DesktopVpnService&)>;
  const Prepare nothing = [](yarv::DesktopVpnService&) {};
  // The callback is null because these rows never let the timer expire. They need it armed just so
  // that its cancellation becomes visible.
  const Prepare armed = [](yarv::DesktopVpnService& s) { s.armTeardownRetry(10s, nullptr); };
  // The rows pin down the order of the checks. An error that is no look-up failure ends the
  // decision for good; then come the probe verdict, the owner of an unhealthy recovery and a local
  // start or stop, each with a re-check on a connected session. Only when none of them objects is
  // the tunnel stopped. The first two waits are 10 s, the local one is 1 s.
  struct Row {
    const char* name;
    bool connected;
    std::string error;
    bool probeUnhealthy;
    Prepare prepare;
    std::string line;  // "" logs nothing of the decision
    int64_t recheckMs;  // 0 arms none
    std::string recheckReason;
    bool tearsDown;
  } rows[] = {
      {"tls failure", true, kTlsError, true, nothing, skipBypassed, 0, "", false},
      {"refused", true, kRefusedError, true, nothing, skipBypassed, 0, "", false},
      {"no error text", true, "", true, nothing, skipBypassed, 0, "", false},
      {"look-up without a verdict", true, kDnsError, false, nothing, skipProbe, 10000, "udp_probe_not_unhealthy", false},
      {"report pending", true, kHostLookupError, true,
       [](yarv::DesktopVpnService& s) { s.state().beginUnhealthyPortReport(); },
       skipOwned + "awaitingReport=true recovery=false", 10000, "unhealthy_recovery_owns", false},
      {"bad-port recovery", true, kDnsError, true,
       [](yarv::DesktopVpnService& s) { s.beginUnhealthyTunnelRecovery(); },
       skipOwned + "awaitingReport=false recovery=true", 10000, "unhealthy_recovery_owns", false},
      {"bad-port recovery, probe silent", true, kDnsError, false,
       [](yarv::DesktopVpnService& s) { s.beginUnhealthyTunnelRecovery(); }, skipProbe, 10000,
       "udp_probe_not_unhealthy", false},
      {"bad-port recovery while a start runs", true, kDnsError, true,
       [](yarv::DesktopVpnService& s) {
         // Two reasons apply at once here, a recovery and a running start. The expected 10000 ms
         // and the recovery line show that the owner is checked before local work, which would
         // have given 1000 ms.
         s.beginUnhealthyTunnelRecovery();
         s.state().startInProgress = true;
       },
       skipOwned + "awaitingReport=false recovery=true", 10000, "unhealthy_recovery_owns", false},
      {"start running", true, kDnsError, true, [](yarv::DesktopVpnService& s) { s.state().startInProgress = true; },
       skipLocal + "lifecycle=VpnTunnelState.connected startInProgress=true pendingStartToken=0", 1000,
       "local_reconnect_in_flight", false},
      {"start pending", true, kDnsError, true, [](yarv::DesktopVpnService& s) { s.state().pendingStartToken = 4; },
       skipLocal + "lifecycle=VpnTunnelState.connected startInProgress=false pendingStartToken=4", 1000,
       "local_reconnect_in_flight", false},
      {"stop pending", true, kDnsError, true, [](yarv::DesktopVpnService& s) { s.setPendingStops(1); },
       skipLocal + "lifecycle=VpnTunnelState.connected startInProgress=false pendingStartToken=0", 1000,
       "local_reconnect_in_flight", false},
      {"tunnel dropped while retrying", true, kDnsError, true,
       [](yarv::DesktopVpnService& s) { s.updateLifecycle(VpnTunnelState::disconnected); },
       skipLocal + "lifecycle=VpnTunnelState.disconnected startInProgress=false pendingStartToken=0", 1000,
       "local_reconnect_in_flight", false},
      {"no connection yet", false, kDnsError, true, nothing, "", 0, "", false},
      {"first start running", false, kDnsError, true,
       [](yarv::DesktopVpnService& s) { s.state().startInProgress = true; },
       skipLocal + "lifecycle=VpnTunnelState.idle startInProgress=true pendingStartToken=0", 0, "", false},
      {"user disconnected", true, kDnsError, true,
       [armed](yarv::DesktopVpnService& s) {
         // The timer is armed before the intent changes, because a cancel with nothing armed logs
         // nothing and the row could not see it.
         armed(s);
         s.updateIntent(UserIntent::userDisconnect);
       },
       "cancel deferred tunnel teardown reason=stream_terminal", 0, "", false},
      {"already torn down", true, kDnsError, true,
       [armed](yarv::DesktopVpnService& s) {
         // With both flags set the teardown counts as done, so the pending timer is cancelled. The
         // next row sets only the first flag, a teardown still running, and there the decision
         // stays silent.
         armed(s);
         s.setTeardownFlags(true, true);
       },
       "cancel deferred tunnel teardown reason=teardown_already_applied", 0, "", false},
      {"teardown running", true, kDnsError, true, [](yarv::DesktopVpnService& s) { s.setTeardownFlags(true, false); },
       "", 0, "", false},
      {"look-up and unhealthy probe", true, kDnsError, true, nothing,
       "gRPC stream reconnecting, teardown VPN tunnel and keep stream alive error=" + kDnsError, 0, "", true},
      {"resolver text and unhealthy probe", true, kHostLookupError, true, nothing,
       "gRPC stream reconnecting, teardown VPN tunnel and keep stream alive error=" + kHostLookupError, 0, "", true},
  };
  testsupport::VirtualLoop loop;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    if (row.connected) b.markConnected();
    // Puts the service into an outage without deciding anything about the tunnel: an empty text is
    // no look-up failure, so no timer is armed and nothing is stopped before the row begins.
    b.service->onGrpcStreamReconnecting("");  // the outage, blamed on nothing yet
    loop.drain();
    // The row's state is set after the outage notice, because the notice itself changes that
    // state; it drops a pending start token, for example.
    row.prepare(*b.service);
    b.stream->udpProbeUnhealthy = row.probeUnhealthy;
    // Removes what the notice wrote, so the counts below belong to the one decision under test.
    b.rig.lines.clear();
    b.rig.wgcontrol.clearCalls();

    ASSERT_TRUE(loop.run(b.service->teardownTunnelForGrpcReconnect(row.error)));

    if (!row.line.empty()) {
      EXPECT_EQ(b.rig.countLines("win.grpc.reconnect|" + row.line), 1u) << row.line;
    }
    // Counts skip lines of every kind, so a decision that gave two reasons would fail even if the
    // expected one were among them.
    EXPECT_EQ(b.rig.countLines("skip teardown:"), row.line.rfind("skip teardown:", 0) == 0 ? 1u : 0u);
    if (row.recheckMs != 0) {
      EXPECT_TRUE(b.rig.logged("win.grpc.reconnect|schedule deferred tunnel teardown reason=" + row.recheckReason +
                               " delayMs=" + std::to_string(row.recheckMs)));
    } else {
      EXPECT_EQ(b.rig.countLines("schedule deferred tunnel teardown"), 0u);
    }
    // Also covers the rows that armed a timer themselves: their delay is 0, so the decision must
    // have cancelled it.
    EXPECT_EQ(b.service->teardownRetryArmed(), row.recheckMs != 0);
    EXPECT_EQ(b.stops(), row.tearsDown ? 1u : 0u);
    if (row.tearsDown) {
      EXPECT_TRUE(b.service->teardownApplied());
      EXPECT_FALSE(b.service->teardownInProgress());
      // The stream is paused for the stop and not disposed, since it has to go on reconnecting to
      // deliver the configuration for the rebuild.
      EXPECT_TRUE(b.stream->has("pause:tunnelReconnectStop"));
      EXPECT_EQ(b.display(), VpnDisplayState::reconnecting);
      EXPECT_TRUE(b.service->retrying());
    }
  }
}

// The same notice arrives twice with one difference, whether a start is running. The first keeps
// the stream generation, so the prepared start stays valid; the second raises it and waits for a
// new configuration.
TEST_F(StreamOutageTest, OnlyAStartInFlightKeepsItsGenerationAndOnlySshHearsOfTheOutage) {
  bench.markConnected();
  service.state().startInProgress = true;
  service.state().pendingStartToken = 3;
  const int64_t generation = service.state().streamGeneration;
  service.onGrpcStreamReconnecting(kTlsError);
  loop.drain();
  EXPECT_TRUE(rig.logged("win.grpc.reconnect|preserve prepared tunnel start while stream reconnects token=3"));
  EXPECT_EQ(service.state().streamGeneration, generation);
  EXPECT_FALSE(service.state().awaitingGrpcConfig);
  EXPECT_EQ(rig.wgcontrol.callCount("sshStreamState"), 0u) << "WireGuard gets no stream state";
  EXPECT_TRUE(service.grpcStreamReconnect());
  EXPECT_EQ(bench.display(), VpnDisplayState::reconnecting);

  // Nothing in flight: the broken session's configurations are dropped from now on.
  service.state().startInProgress = false;
  // The provider and the facade are set only now: the first half needs WireGuard to show that no
  // state is sent, the second needs a channel for the SSH report.
  service.setProvider(TunnelProvider::ssh);
  service.ensureConnectionFacade();
  service.setTunnelGeneration(6);
  service.onGrpcStreamReconnecting(kTlsError);
  loop.drain();
  EXPECT_EQ(service.state().streamGeneration, generation + 1);
  EXPECT_TRUE(service.state().awaitingGrpcConfig);
  // Token 3 was still set when the second notice came and has been dropped. What protects a start
  // is startInProgress; a token alone does not.
  EXPECT_EQ(service.state().pendingStartToken, 0);
  ASSERT_EQ(rig.wgcontrol.callCount("sshStreamState"), 1u);
  const Value report = rig.wgcontrol.callsOf("sshStreamState")[0].arguments;
  EXPECT_EQ(*report.map()->find("state"), Value("disconnected"));
  // The outage reports the current tunnel generation as it is. Unlike a hot apply, it starts no
  // new session and so raises nothing.
  EXPECT_EQ(integer(report, "generation"), 6);
}

// Timeline in virtual seconds: at 0 the first skip arms a re-check, at 5 a second decision leaves
// it alone, at 10 it fires, skips and arms the next, and at 20 the probe is unhealthy and the
// tunnel is stopped. Recovery then waits for a configuration.
TEST_F(StreamOutageTest, ARecheckTearsDownOnceTheProbeTurnsUnhealthyAndTheRecoveredStreamRebuilds) {
  connectWireGuard();
  service.onGrpcStreamReconnecting(kDnsError);
  loop.drain();
  EXPECT_EQ(bench.display(), VpnDisplayState::reconnecting);
  EXPECT_EQ(rig.countLines("skip teardown: UDP probe has not concluded unhealthy"), 1u);

  // A decision meanwhile keeps the armed re-check as it is.
  loop.advance(5s);
  ASSERT_TRUE(loop.run(service.teardownTunnelForGrpcReconnect(kDnsError)));
  EXPECT_EQ(rig.countLines("schedule deferred tunnel teardown"), 1u);
  // Brings the clock to 9999 ms, one short of the deadline. Had the decision at 5 s armed the
  // timer anew, nothing would happen in the next millisecond and the third skip would be missing.
  loop.advance(4999ms);
  EXPECT_EQ(rig.countLines("skip teardown: UDP probe has not concluded unhealthy"), 2u);
  loop.advance(1ms);
  EXPECT_EQ(rig.countLines("skip teardown: UDP probe has not concluded unhealthy"), 3u) << "re-checked after 10 s";
  EXPECT_EQ(rig.countLines("schedule deferred tunnel teardown reason=udp_probe_not_unhealthy delayMs=10000"), 2u);
  EXPECT_EQ(bench.stops(), 0u);

  stream.udpProbeUnhealthy = true;
  // The second re-check was armed at 10 s, so this reaches its deadline at 20 s with the verdict
  // now unhealthy.
  loop.advance(10s);
  EXPECT_EQ(rig.countLines("teardown VPN tunnel and keep stream alive"), 1u);
  EXPECT_TRUE(service.teardownApplied());
  EXPECT_FALSE(service.teardownInProgress());
  EXPECT_EQ(bench.stops(), 1u);
  EXPECT_EQ(service.lifecycle(), VpnTunnelState::disconnected);
  EXPECT_EQ(bench.display(), VpnDisplayState::reconnecting);
  EXPECT_FALSE(stream.has("dispose")) << "the stream stays and keeps reconnecting";

  // Later notices of the same outage stop nothing again.
  service.onGrpcStreamReconnecting(kDnsError);
  // Thirty seconds are enough for three further re-checks of 10 s, so a timer left over from
  // before would show up in the counts.
  loop.advance(30s);
  EXPECT_EQ(bench.stops(), 1u);
  EXPECT_EQ(rig.countLines("teardown VPN tunnel and keep stream alive"), 1u);
  EXPECT_FALSE(service.teardownRetryArmed());

  // Recovery leaves the rebuild to the reconnected stream's configuration.
  service.onGrpcStreamRecovered();
  loop.drain();
  EXPECT_FALSE(service.grpcStreamReconnect());
  EXPECT_TRUE(service.teardownApplied());
  EXPECT_EQ(rig.wgcontrol.callCount("stage"), 0u) << "no native stage sync after a teardown";
  EXPECT_EQ(bench.display(), VpnDisplayState::reconnecting);
  // The local keeps the task alive while the loop drains. The new peer key makes this a changed
  // configuration, delivered over the stream that stayed open.
  auto receiving = service.onGrpcConfigReceived(bench.wgConfig(base64Key('r')));
  loop.drain();
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 1u);
  EXPECT_FALSE(service.teardownApplied());
  EXPECT_EQ(service.lifecycle(), VpnTunnelState::connected);
  EXPECT_EQ(bench.display(), VpnDisplayState::connected);
  // The single fetch is the one of the first connect: the rebuild used the pushed message and
  // asked for no second stream.
  EXPECT_EQ(stream.fetches.size(), 1u);
}

// The guard is a deadline 8000 ms ahead that is written to the log and the state. A teardown
// decided at once, well inside that window, goes through all the same.
TEST_F(StreamOutageTest, TheTeardownGuardIsLoggedButDecidesNothing) {
  connectWireGuard();
  // Read from the process clock, which stands still between the arming and the check. That is what
  // lets the deadline be compared exactly, with no tolerance.
  const auto wallNow = [] { return kit::processClock().wallNowMs(); };
  EXPECT_EQ(service.teardownGuardUntilMs(), wallNow() + 8000) << "armed by the connect";
  stream.udpProbeUnhealthy = true;
  service.onGrpcStreamReconnecting(kDnsError);
  loop.drain();
  EXPECT_TRUE(service.teardownApplied()) << "torn down inside the guard's window";

  // Moves the clock so that the new deadline differs from the old one: from a connect at T the
  // first is T+8000, and the one armed now is T+11000.
  loop.advance(3s);
  service.onGrpcStreamRecovered();
  auto receiving = service.onGrpcConfigReceived(bench.wgConfig(base64Key('r')));
  loop.drain();
  const std::string until = std::to_string(wallNow() + 8000);
  EXPECT_TRUE(rig.logged("win.grpc.reconnect|arm teardown guard reason=grpc_config_apply untilMs=" + until));
  // The guard is armed twice in one rebuild, when the configuration is applied and when the tunnel
  // is up. No virtual time passes between them, so both lines show the same deadline.
  EXPECT_TRUE(rig.logged("win.grpc.reconnect|arm teardown guard reason=tunnel_connect_success untilMs=" + until));
  EXPECT_EQ(service.teardownGuardUntilMs(), wallNow() + 8000);
}

// The configuration must not start a tunnel that the teardown is about to stop. It is queued while
// the stop runs and drained once the stop has finished.
TEST_F(StreamOutageTest, AConfigurationArrivingDuringTheTeardownIsDrainedAfterIt) {
  connectWireGuard();
  // Holding this reply freezes the teardown in the middle of its stop, which makes the overlap
  // with the recovered stream repeatable.
  rig.wgcontrol.holdReplies("stopTrafficCounter");
  stream.udpProbeUnhealthy = true;
  service.onGrpcStreamReconnecting(kDnsError);
  loop.drain();
  ASSERT_TRUE(service.teardownInProgress());
  // The stream comes back with its configuration while the stop still runs.
  service.onGrpcStreamRecovered();
  auto receiving = service.onGrpcConfigReceived(bench.wgConfig(base64Key('r')));
  loop.drain();
  EXPECT_EQ(rig.countLines("process queued gRPC config"), 0u) << "held back while the teardown stops the tunnel";

  // Answers the held stop. The teardown can then finish, clear its in-progress flag and let the
  // queue go on.
  ASSERT_TRUE(rig.wgcontrol.answerHeld(Value()));
  loop.drain();
  EXPECT_FALSE(service.teardownInProgress());
  // Token 2 belongs to the pushed configuration; the first connect used token 1.
  EXPECT_TRUE(rig.logged("win.grpc.config|process queued gRPC config token=2"));
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 1u);
  EXPECT_EQ(service.lifecycle(), VpnTunnelState::connected);
  EXPECT_EQ(bench.display(), VpnDisplayState::connected);
  EXPECT_FALSE(service.teardownApplied());
}

// The stream is paused before the tunnel is stopped, so a failing pause ends the attempt with no
// native stop. Both flags are clear afterwards, which leaves the retry free to run the whole
// teardown again.
TEST_F(StreamOutageTest, AFailedTeardownStopIsRetriedAfterOneSecond) {
  bench.markConnected();
  stream.udpProbeUnhealthy = true;
  stream.failNextPause = "pipe gone";
  service.onGrpcStreamReconnecting(kDnsError);
  loop.drain();
  EXPECT_TRUE(rig.logged("win.grpc.reconnect|teardown tunnel for grpc reconnect failed: pipe gone"));
  EXPECT_FALSE(service.teardownApplied());
  EXPECT_FALSE(service.teardownInProgress());
  EXPECT_TRUE(rig.logged("win.grpc.reconnect|schedule deferred tunnel teardown reason=teardown_failed delayMs=1000"));
  loop.advance(1s);
  EXPECT_TRUE(service.teardownApplied());
  // Two attempts but one stop: the first never got as far as the plug-in. The decision line below
  // is logged by both and so counts 2.
  EXPECT_EQ(bench.stops(), 1u);
  EXPECT_EQ(rig.countLines("teardown VPN tunnel and keep stream alive"), 2u);
}

// The look-up error with a silent probe arms a 10 s re-check. Either ending must cancel it, each
// under its own reason, so the log tells a recovered stream from a user's stop.
TEST_F(StreamOutageTest, RecoveryAndAUserDisconnectCancelTheRecheck) {
  struct Row {
    const char* name;
    std::function<void(yarv::DesktopVpnService&)> end;
    std::string cancelReason;
  } rows[] = {
      {"stream recovered", [](auto& s) { s.onGrpcStreamRecovered(); }, "stream_recovered"},
      {"user disconnect", [](auto& s) { auto stopping = s.stop({.isReconnect = false, .userIntent = true}); },
       "teardown_state_reset"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.markConnected();
    b.service->onGrpcStreamReconnecting(kDnsError);
    loop.drain();
    ASSERT_TRUE(b.service->teardownRetryArmed());
    row.end(*b.service);
    loop.drain();
    EXPECT_TRUE(b.rig.logged("win.grpc.reconnect|cancel deferred tunnel teardown reason=" + row.cancelReason));
    EXPECT_FALSE(b.service->teardownRetryArmed());
    // The verdict turns unhealthy only after the cancel. A timer still alive would now find every
    // condition for a teardown met within the 30 s.
    b.stream->udpProbeUnhealthy = true;
    loop.advance(30s);
    EXPECT_FALSE(b.service->teardownApplied());
    EXPECT_EQ(b.rig.countLines("teardown VPN tunnel"), 0u);
  }
}

// After a recovery the service asks the plug-in for its native stage, and only "connected" brings
// the display back and restarts the port-health observation. Another stage or a failed query
// leaves the display at reconnecting, although the outage flag is cleared in all three rows.
TEST_F(StreamOutageTest, RecoveryReportsTheStreamStateAndResumesPortHealthOnAConnectedTunnel) {
  struct Row {
    const char* name;
    std::optional<Value> stage;  // none: the query fails
    bool resumed;
    VpnDisplayState display;
  } rows[] = {
      {"native connected", Value("connected"), true, VpnDisplayState::connected},
      {"native still connecting", Value("connecting"), false, VpnDisplayState::reconnecting},
      {"query failed", std::nullopt, false, VpnDisplayState::reconnecting},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.markConnected();
    // SSH with a facade is chosen because only that provider gets stream-state reports, which the
    // row reads back below.
    b.service->setProvider(TunnelProvider::ssh);
    b.service->ensureConnectionFacade();
    if (row.stage)
      b.rig.wgcontrol.setReply("stage", *row.stage);
    else
      b.rig.wgcontrol.setReply("stage", uiengine::PlatformError{"PIPE_ERROR", "gone", {}});
    // A TLS failure is no look-up failure, so no teardown or re-check gets between the outage and
    // the recovery.
    b.service->onGrpcStreamReconnecting(kTlsError);
    loop.drain();
    ASSERT_EQ(b.display(), VpnDisplayState::reconnecting);
    b.service->onGrpcStreamRecovered();
    loop.drain();
    EXPECT_FALSE(b.service->grpcStreamReconnect());
    EXPECT_FALSE(b.service->state().awaitingGrpcConfig);
    std::vector<std::string> states;
    for (const auto& call : b.rig.wgcontrol.callsOf("sshStreamState"))
      states.push_back(*call.arguments.map()->find("state")->string());
    // The order is the outage first and the recovery second. The report does not depend on the
    // stage query, since the row with the failed query expects it too.
    EXPECT_EQ(states, (std::vector<std::string>{"disconnected", "connected"}));
    EXPECT_EQ(b.stream->has("reset:grpcStreamRecoveredTunnelConnected"), row.resumed);
    EXPECT_EQ(b.display(), row.display);
    EXPECT_EQ(b.rig.countLines("vpn.port|skip port health resume after gRPC recovery error=PIPE_ERROR: gone"),
              row.stage ? 0u : 1u);
  }
}

// While a switch is running, a broken stream is part of the switch: the outage rules neither judge
// the tunnel nor raise the stream generation, and the recovery does not clear the reconnect flag.
TEST_F(StreamOutageTest, ANodeSwitchOwnsTheStreamDuringItsOutage) {
  connectWireGuard();
  // Leaves the switch's fetch unanswered, so the switch is still in progress when the outage
  // arrives.
  stream.holdNext = true;
  auto switched = std::make_shared<std::optional<connection::NodeSwitchResult>>();
  auto runner = capture(service.switchNode(false, "net-1", "node-2", "g"), switched);
  loop.drain();
  ASSERT_TRUE(service.nodeSwitchInProgress());
  const int64_t generation = service.state().streamGeneration;
  // Together with the look-up error below, this is the combination that stops a tunnel outside a
  // switch, so the zero count below is a real test of the exception.
  stream.udpProbeUnhealthy = true;
  service.onGrpcStreamReconnecting(kDnsError);
  service.onGrpcStreamRecovered();
  loop.drain();
  EXPECT_EQ(rig.countLines("vpn.reconnect|begin automatic reconnect reason=tray_node_switch_stream_retry"), 1u);
  EXPECT_EQ(service.state().streamGeneration, generation);
  EXPECT_EQ(rig.countLines("skip teardown") + rig.countLines("teardown VPN tunnel"), 0u);
  EXPECT_TRUE(service.grpcStreamReconnect()) << "the recovery belongs to the switch";
  // The answer has to be queued before the held fetch is completed, since completing it lets the
  // switch go on and take its configuration. The message names node-2 to fit the target of the
  // switch.
  stream.answers.push_back(bench.wgConfig(base64Key('s'), "node-2"));
  stream.held->complete();
  loop.drain();
  ASSERT_TRUE(switched->has_value());
  EXPECT_TRUE((*switched)->ok);
}

// ---- the bad-port report

TEST_F(StreamOutageTest, APortReportIsRefusedWhileTheStreamOrTheUserOwnsTheTunnel) {
  // Each row is tried from both ends: a preparation asked for in that state is refused, and a
  // success that arrives in that state with the gate already set is dropped.
  struct Row {
    const char* name;
    std::function<void(yarv::DesktopVpnService&)> state;
    std::string skipLine;  // of a success arriving in that state
  } rows[] = {
      {"user disconnect", [](auto& s) { s.updateIntent(UserIntent::userDisconnect); },
       "intent=UserIntent.userDisconnect grpcReconnect=false awaitingConfig=false"},
      {"stream reconnecting", [](auto& s) { s.onGrpcStreamReconnecting(kTlsError); },
       "intent=UserIntent.userConnect grpcReconnect=true awaitingConfig=true"},
      {"configuration awaited", [](auto& s) { s.state().awaitingGrpcConfig = true; },
       "intent=UserIntent.userConnect grpcReconnect=false awaitingConfig=true"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.markConnected();
    row.state(*b.service);
    loop.drain();
    // An optional holding false means that the task finished and refused. An empty one, a task
    // that did not finish, would fail here.
    EXPECT_EQ(loop.run(b.service->prepareUnhealthyPortReport()), std::optional<bool>(false));
    EXPECT_FALSE(b.service->state().unhealthyPortReportPending);
    EXPECT_EQ(b.rig.countLines("prepare unhealthy port report"), 0u);
    EXPECT_EQ(b.stops(), 0u);
    EXPECT_FALSE(b.service->unhealthyRecovery());

    // A success that finds the gate set in that state rebuilds nothing.
    b.service->state().beginUnhealthyPortReport();
    ASSERT_TRUE(loop.run(b.service->handleUnhealthyPortReported()));
    EXPECT_TRUE(b.rig.logged("vpn.unhealthy|skip unhealthy recovery after report success disposed=false " +
                             row.skipLine));
    // The gate is cleared even though nothing is rebuilt. Left set, it would keep holding back
    // later configurations, which wait until the report has ended.
    EXPECT_FALSE(b.service->state().unhealthyPortReportPending);
    EXPECT_EQ(b.rig.wgcontrol.callCount("wgApplyConfig"), 0u);
  }
}

// Preparation and rebuild share one chain. The success handler is started while the stop is still
// open and must wait for it, or the rebuild would run into a tunnel that is being stopped.
TEST_F(StreamOutageTest, PreparationStopsTheTunnelOnTheChainAndASuccessRebuildsFromTheCache) {
  connectWireGuard();
  rig.wgcontrol.holdReplies("stopTrafficCounter");
  auto prepared = std::make_shared<std::optional<bool>>();
  auto preparing = capture(service.prepareUnhealthyPortReport(), prepared);
  bool reported = false;
  auto reporting = testsupport::markDone(service.handleUnhealthyPortReported(), &reported);
  loop.drain();
  EXPECT_TRUE(rig.logged("vpn.unhealthy|prepare unhealthy port report: stop tunnel before API request"));
  EXPECT_TRUE(service.state().unhealthyPortReportPending);
  EXPECT_EQ(bench.display(), VpnDisplayState::unhealthy);
  // Neither task has finished: the preparation waits for the held reply, and the handler waits
  // behind the preparation.
  EXPECT_FALSE(prepared->has_value());
  EXPECT_FALSE(reported) << "the rebuild waits behind the stop on the chain";
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 0u);

  ASSERT_TRUE(rig.wgcontrol.answerHeld(Value()));
  loop.drain();
  ASSERT_TRUE(prepared->has_value());
  EXPECT_TRUE(**prepared);
  EXPECT_TRUE(rig.logged("vpn.unhealthy|unhealthy tunnel stopped; ordinary network ready for port report"));
  // The rebuild goes through the readiness probe on a real socket, so it needs the waiting in real
  // time as the connect does.
  ASSERT_TRUE(testsupport::waitReal(loop, [&] { return reported; }, 10000));
  EXPECT_TRUE(
      rig.logged("vpn.unhealthy|port report succeeded without queued config; rebuild current tunnel for next probe round"));
  EXPECT_TRUE(rig.logged("win.vpn.cache|use cached config for reconnect token=1"));
  // The configuration comes from the cache under token 1, the one of the connect, so the fetch
  // count has not moved.
  EXPECT_EQ(stream.fetches.size(), 1u) << "no new stream";
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 1u);
  EXPECT_FALSE(service.tunnelStoppedForRecovery());
  EXPECT_FALSE(service.state().unhealthyPortReportPending);
  EXPECT_EQ(service.lifecycle(), VpnTunnelState::connected);
  // A rebuilt tunnel is not yet a proven one. The lifecycle is connected, but the unhealthy mark
  // stays until it is cleared explicitly.
  EXPECT_EQ(bench.display(), VpnDisplayState::unhealthy) << "until the probe says healthy";
  service.clearConnectionUnhealthyState();
  EXPECT_EQ(bench.display(), VpnDisplayState::connected);

  // A second success finds no gate.
  ASSERT_TRUE(loop.run(service.handleUnhealthyPortReported()));
  // The first success used up the gate, so a repeated one is stale and must not rebuild the tunnel
  // a second time.
  EXPECT_TRUE(rig.logged("vpn.unhealthy|ignore stale unhealthy port report success"));
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 1u);
}

// The refusal is set after the connect, so only the rebuild meets it. The handler still runs to
// its end: a false from the plug-in becomes a log line and no exception for the caller.
TEST_F(StreamOutageTest, ARebuildRefusedByTheTunnelServiceIsLogged) {
  connectWireGuard();
  rig.wgcontrol.setReply("wgApplyConfig", Value(false));
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(loop.run(service.handleUnhealthyPortReported()));
  EXPECT_TRUE(rig.logged("vpn.unhealthy|failed to rebuild current tunnel after port report success"));
}

// A queued configuration takes the place of the rebuild from the cache. One apply in total shows
// that just one of the two paths ran; with both there would be two.
TEST_F(StreamOutageTest, ASuccessWithAQueuedConfigurationDrainsIt) {
  connectWireGuard();
  ASSERT_TRUE(prepare());
  // Held back behind the gate (the reporter's own cancel is not wired here).
  auto receiving = service.onGrpcConfigReceived(bench.wgConfig(base64Key('q')));
  loop.drain();
  EXPECT_TRUE(rig.logged("win.grpc.config|defer gRPC config until unhealthy port report succeeds"));
  // The tunnel was stopped by the preparation and stays down while the gate is set, even though a
  // usable configuration is waiting.
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 0u);

  ASSERT_TRUE(loop.run(service.handleUnhealthyPortReported()));
  loop.drain();
  EXPECT_TRUE(rig.logged("vpn.unhealthy|report succeeded with queued config; config drain owns tunnel rebuild"));
  EXPECT_TRUE(rig.logged("win.grpc.config|start tunnel with prepared gRPC config token=2 changed=true"));
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 1u);
  EXPECT_EQ(stream.fetches.size(), 1u);
  EXPECT_FALSE(rig.logged("vpn.unhealthy|port report succeeded without queued config; rebuild current tunnel for next "
                          "probe round"));
  EXPECT_EQ(service.lifecycle(), VpnTunnelState::connected);
}

TEST_F(StreamOutageTest, AConfigurationPushedDuringTheReportCancelsTheGateAndTheLaterSuccessIsStale) {
  // As the reporter does when a new configuration generation begins.
  stream.onGeneration = [this] { service.cancelUnhealthyPortReport(false); };
  connectWireGuard();
  ASSERT_TRUE(prepare());
  // The new generation cancels the gate first, so this configuration is not held back and starts
  // the tunnel at once. The cancel passes false for resuming a pending one, because the arriving
  // message does that work itself.
  auto receiving = service.onGrpcConfigReceived(bench.wgConfig(base64Key('q')));
  loop.drain();
  EXPECT_TRUE(rig.logged("vpn.unhealthy|cancel unhealthy port report gate resumePendingConfig=false"));
  EXPECT_TRUE(rig.logged("win.grpc.config|start tunnel with prepared gRPC config token=2 changed=true"));
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 1u);

  // The answer to the old report comes in after its gate is gone. It must leave the tunnel alone,
  // which already runs on the newer configuration, so the apply count stays at 1.
  ASSERT_TRUE(loop.run(service.handleUnhealthyPortReported()));
  EXPECT_TRUE(rig.logged("vpn.unhealthy|ignore stale unhealthy port report success"));
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 1u);
  EXPECT_EQ(stream.fetches.size(), 1u);
}

}  // namespace
