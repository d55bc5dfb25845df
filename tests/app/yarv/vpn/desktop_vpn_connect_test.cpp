// The platform VPN service's connect path on virtual time: the fake "wgcontrol"
// and "traffic_obfuscation" plug-ins, a scripted control stream, the real tunnel
// model and the UDP echo node as the node's probe port. Readiness gate, rebuild,
// SSH outcomes, generation adoption, pushed configurations, stop, the manager's
// disconnect command and node switches.
#include <gtest/gtest.h>

#include <QByteArray>

#include <string.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"
#include "app/shared/modules/connection/tunnel_config/wireguard_key_pair.h"
#include "app/yarv/vpn/desktop_vpn_service.h"
#include "app/yarv/vpn/desktop_vpn_stage_monitor.h"
#include "tests/support/connection/scripted_control_stream.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/grpc_stream/real_time_pump.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/memory_scan.h"
#include "tests/support/probe/udp_echo_node.h"

using namespace std::chrono_literals;
using connection::UserIntent;
using connection::VpnDisplayState;
using connection::VpnTunnelState;
using uiengine::Value;
using uiengine::ValueMap;
using yarv::ControlStreamMessage;

namespace {

using testsupport::ScriptedControlStream;

// A 32-byte key made of one repeated character, as base64 text: 32 bytes give 44 characters. The
// fill letter is what sets two peers apart, so a test that needs a changed configuration passes
// another letter, such as 'p' and then 'q'.
std::string base64Key(char fill) { return QByteArray(32, fill).toBase64().toStdString(); }

// A task's end, for tests that mix real answers with virtual time.
template <typename T>
struct Outcome {
  // The slot is shared, so a copy of the Outcome and the coroutine that fills it see the same
  // value. The optional stays empty until the task ends. Tests read it with the default that would
  // fail the check: value_or(true) where false is expected, value_or(false) where true is.
  std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
  bool done() const { return value->has_value(); }
};

// Awaits the task and stores its result in the slot. Both parameters are taken by value so that
// the coroutine frame owns them; a reference to the caller's temporary task would dangle once the
// caller returns.
template <typename T>
kit::Task<void> capture(kit::Task<T> task, std::shared_ptr<std::optional<T>> into) {
  *into = co_await task;
}

// Builds a DesktopVpnService over fakes, then drives it from two clocks. Timers run on the virtual
// loop and move only when a test advances it, while the readiness probe sends real datagrams to
// the echo node. A test therefore waits with waitFor for anything the echo must receive or answer,
// and uses loop.advance for time-outs. Requests for a configuration end in the scripted stream,
// tunnel commands in the fake "wgcontrol".
class DesktopVpnConnectTest : public ::testing::Test {
 protected:
  DesktopVpnConnectTest() {
    rig.virtualNetwork->actualAllowedIPs.clear();
    // Standing answers that let each tunnel command succeed. Tests override them with setReply,
    // put a one-time answer in front with queueReply, or keep the call open with holdReplies.
    rig.wgcontrol.setReply("wgApplyConfig", Value(true));
    rig.wgcontrol.setReply("sshStart", Value(true));
    rig.wgcontrol.setReply("sshStreamState", Value(true));
    rig.wgcontrol.setReply("sshStop", Value(true));

    connection::VirtualNetworkServiceDeps networkDeps;
    networkDeps.network = rig.virtualNetwork.get();
    networkDeps.runnerMessenger = &rig.application;
    networkDeps.currentManagerAddress = [] { return std::string("127.0.0.1:7926"); };
    networkDeps.cachedManagerExcludeIpFor = [](const std::string&) { return std::string(); };
    networkDeps.signedInAccountId = [] { return std::string("acct"); };
    networkDeps.snapshots = &snapshots.storage();
    networkDeps.log = rig.log;
    networkService = std::make_shared<connection::VirtualNetworkService>(networkDeps);
    stream = std::make_shared<ScriptedControlStream>(rig.virtualNetwork);

    yarv::DesktopVpnServiceDeps deps;
    deps.machine.controller = rig.controller;
    deps.machine.network = rig.virtualNetwork;
    deps.machine.traffic = &rig.traffic;
    deps.machine.plugin = &rig.plugin;
    deps.machine.log = rig.log;
    deps.stream = stream;
    deps.networkService = networkService;
    deps.managerHost = [] { return std::string("127.0.0.1"); };
    // Finishes at once, so a start never waits for a sweep.
    deps.sweepTempConfigs = []() -> kit::Task<void> { co_return; };
    // The listener is only counted. The first-connect test expects exactly one installation.
    deps.addGrpcStreamListener = [this](yarv::TunnelPluginChannel&) -> kit::Task<void> {
      ++listenerInstalls;
      co_return;
    };
    // Counts logouts, so the disconnect-command test can tell a logout from a notice recorded in
    // dialogs.
    deps.streamLogout = [this]() -> kit::Task<void> {
      ++logouts;
      co_return;
    };
    deps.showDisconnectDialog = [this](int code) { dialogs.push_back(code); };
    deps.updateTrafficUsed = [this](int64_t bytes) { trafficUsed.push_back(bytes); };
    service = std::make_shared<yarv::DesktopVpnService>(std::move(deps));

    // The selection a start works from: the first fetch is expected to ask for net-1 and node-1,
    // the same ids wgConfig puts in its answer.
    connection::VpnConnectionController::setNetwork(rig.controller->selectedNetwork, testsupport::VpnRig::network("net-1"));
    connection::ServiceNodeInfo node = testsupport::VpnRig::node("node-1");
    connection::VpnConnectionController::setNode(rig.controller->selectedServer, node);
  }

  ~DesktopVpnConnectTest() override {
    // Runs what is still queued while the members are alive; they are destroyed only after this
    // body. The log follows the drain, so a failing test also prints the lines written during it.
    loop.drain();
    if (HasFailure())
      for (const auto& line : rig.lines) std::cerr << line << "\n";
  }

  // A complete WireGuard answer from the manager. The defaults describe one fixed tunnel, so two
  // calls without arguments give equal configurations; a different peer key or CIDR makes a
  // changed one, a different node id one for another node.
  ControlStreamMessage wgConfig(const std::string& node = "node-1", const std::string& peer = base64Key('p'),
                                const std::string& cidr = "10.9.0.0/16") {
    ControlStreamMessage m;
    m.set_action(ControlStreamMessage::ACTION_CONNECT);
    m.set_timestamp(1);
    auto* c = m.mutable_onlineconfig();
    c->set_serviceendpoint("198.51.100.9:51820");
    c->set_tunnelprovider("wireguard");
    c->add_proxycidrs(cidr);
    c->add_dns("10.9.0.53");
    c->set_probeport(echo.port());
    c->set_servicenodeid(node);
    c->set_networkid("net-1");
    c->mutable_wireguard()->set_servicepublickey(peer);
    c->mutable_wireguard()->set_servicevirtualip("127.0.0.1");  // the echo node
    c->mutable_wireguard()->set_clientvirtualip("10.9.0.2");
    return m;
  }

  ControlStreamMessage sshConfig() {
    ControlStreamMessage m = wgConfig();
    auto* c = m.mutable_onlineconfig();
    c->set_tunnelprovider("ssh");
    c->set_serviceendpoint("198.51.100.9:22");
    c->mutable_ssh()->set_servicevirtualip("127.0.0.1");
    c->mutable_ssh()->set_clientvirtualip("10.9.0.2");
    c->mutable_ssh()->set_servicepublickey("ssh-ed25519 AAAAhost");
    return m;
  }

  // Switches the selected network to SSH and gives the plug-in a session public key, which is
  // expected to travel with the fetch. Nothing switches back, so within one test WireGuard cases
  // have to come first.
  void useSshNetwork() {
    connection::NetworkInfo network = testsupport::VpnRig::network("net-1");
    network.set_tunneltype("ssh");
    connection::VpnConnectionController::setNetwork(rig.controller->selectedNetwork, network);
    rig.wgcontrol.setReply("sshGetPublicKey", Value("ssh-ed25519 AAAAsession"));
  }

  // Starts a connection as the user would and returns before it has ended. The caller then moves
  // virtual or real time and watches the Outcome.
  Outcome<bool> startUser() {
    Outcome<bool> out;
    auto runner = capture(service->start({.isReconnect = false, .userIntent = true}), out.value);
    (void)runner;
    // The runner handle dies here while the attempt goes on; its result arrives through the shared
    // slot.
    return out;
  }

  // Waits on real events (the echo) while virtual time stands still.
  bool waitFor(const std::function<bool()>& done) { return testsupport::waitReal(loop, done, 10000); }

  VpnDisplayState display() const { return rig.controller->vpnDisplayState.value(); }
  // Method names in call order, for tests where the sequence matters and not just the count.
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& call : rig.wgcontrol.calls()) out.push_back(call.method);
    return out;
  }
  // Reads an integer argument of either width, since a value may hold 32 or 64 bits. A missing key
  // or another type gives -1, which matches none of the generations the tests expect. The
  // arguments must be a map.
  static int64_t integer(const Value& arguments, const char* key) {
    const Value* v = arguments.map()->find(key);
    if (v == nullptr) return -1;
    if (auto* i = v->as<int32_t>()) return *i;
    if (auto* l = v->as<int64_t>()) return *l;
    return -1;
  }

  // A WireGuard connection that passed its readiness probe.
  void connectWireGuard() {
    // The answer has to be scripted before the start, because the fetch takes it from this queue.
    stream->answers.push_back(wgConfig());
    auto started = startUser();
    ASSERT_TRUE(waitFor([&] { return started.done(); }));
    ASSERT_EQ(started.value->value_or(false), true);
    ASSERT_EQ(display(), VpnDisplayState::connected);
    // Later counts begin at zero from here, but the service keeps its history: generation 1 and
    // token 1 are used up, and stream->fetches still holds the one fetch. That is why tests built
    // on this helper expect generation 2 and token 2 next.
    rig.wgcontrol.clearCalls();
    stream->events.clear();
  }

  // Declared first, so it is constructed before everything that runs on it and destroyed after it.
  testsupport::VirtualLoop loop;
  testsupport::VpnRig rig;
  // Registers with the rig's runner and so has to follow the rig.
  testsupport::FakePlugin obfuscation{rig.runner, "traffic_obfuscation"};
  testsupport::UdpEchoNode echo{{}};
  std::unique_ptr<app::KeyValueStore> snapshotStore = app::KeyValueStore::inMemory();
  // Built from the store above, so the order of these two members matters.
  connection::KeyValueConnectionSnapshots snapshots{*snapshotStore, {}};
  std::shared_ptr<connection::VirtualNetworkService> networkService;
  std::shared_ptr<ScriptedControlStream> stream;
  std::shared_ptr<yarv::DesktopVpnService> service;
  int listenerInstalls = 0;
  int logouts = 0;
  std::vector<int> dialogs;
  std::vector<int64_t> trafficUsed;
};

TEST_F(DesktopVpnConnectTest, FirstConnectHoldsNativeConnectedUntilTheNodeAnswers) {
  ASSERT_TRUE(echo.ok());
  stream->answers.push_back(wgConfig());
  // Keeps the apply open so that the native "connected" can arrive before the probe has even
  // begun.
  rig.wgcontrol.holdReplies("wgApplyConfig");
  auto started = startUser();
  loop.drain();
  // A native connected before the probe: the display stays connecting.
  service->onVpnStageChanged(VpnTunnelState::connected);
  EXPECT_TRUE(rig.logged("win.vpn.readiness|hold native connected until readiness probe passes"));
  EXPECT_EQ(display(), VpnDisplayState::connecting);
  // Lets the apply finish. Only now can the start go on to the probe, whose answer comes from a
  // real socket; hence waitFor on the next line and not a drain.
  ASSERT_TRUE(rig.wgcontrol.answerHeld(Value(true)));

  ASSERT_TRUE(waitFor([&] { return started.done(); }));
  EXPECT_EQ(started.value->value_or(false), true);
  EXPECT_EQ(display(), VpnDisplayState::connected);
  EXPECT_GT(service->connectedAtMs().value(), 0);
  EXPECT_TRUE(rig.logged("win.vpn.readiness|initial readiness finished probePassed=true, promote connected"));
  EXPECT_TRUE(rig.logged("|[WindowsVpn] tunnel connected via unified service"));

  // One fetch, for the selected node, marked neither as a reconnect nor as an automatic choice.
  ASSERT_EQ(stream->fetches.size(), 1u);
  EXPECT_FALSE(stream->fetches[0].isReconnect);
  EXPECT_FALSE(stream->fetches[0].autoSelect);
  EXPECT_EQ(stream->fetches[0].nodeId, "node-1");
  EXPECT_EQ(stream->fetches[0].networkId, "net-1");
  EXPECT_EQ(listenerInstalls, 1);
  EXPECT_EQ(obfuscation.callCount("stopObfuscation"), 1u);
  // Generation adopted, then the apply with the next one.
  EXPECT_EQ(methods(), (std::vector<std::string>{"sshGetState", "wgApplyConfig"}));
  const Value apply = rig.wgcontrol.callsOf("wgApplyConfig")[0].arguments;
  // A fresh service numbers its first apply 1.
  EXPECT_EQ(integer(apply, "generation"), 1);
  EXPECT_EQ(*apply.map()->find("endpointIp"), Value("198.51.100.9"));
  EXPECT_EQ(*apply.map()->find("managerIps"), Value("127.0.0.1"));
  EXPECT_TRUE(stream->has("reset:windowsTunnelStartSuccess"));
  // The token of a finished start is cleared to 0, so nothing is left pending.
  EXPECT_EQ(service->state().pendingStartToken, 0);
}

TEST_F(DesktopVpnConnectTest, TheServiceGenerationIsAdoptedBeforeTheApply) {
  // The local count is set behind the service's on purpose: 3 here against 7 in the reply. The
  // apply must carry 8, one past the adopted 7, and not 4.
  service->setTunnelGeneration(3);
  rig.wgcontrol.setReply("sshGetState",
                         Value(ValueMap{{"state", "idle"}, {"generation", int64_t{7}}, {"needsRestart", false}}));
  stream->answers.push_back(wgConfig());
  auto started = startUser();
  ASSERT_TRUE(waitFor([&] { return started.done(); }));
  EXPECT_EQ(integer(rig.wgcontrol.callsOf("wgApplyConfig").at(0).arguments, "generation"), 8);
  EXPECT_TRUE(rig.logged("win.vpn.ssh|adopt service state=idle generation=7 needsRestart=false local=3"));
}

TEST_F(DesktopVpnConnectTest, AFailedProbeRebuildsOnceWithoutASecondFetchThenShowsUnhealthy) {
  // A paused echo still counts what it receives but does not answer. The test can thus see that
  // the probe is out and then let it time out.
  echo.pause();
  stream->answers.push_back(wgConfig());
  auto started = startUser();
  loop.drain();
  // The datagram travels in real time. Advancing the clock before it has arrived would end the
  // probe's window without showing that a probe was sent.
  ASSERT_TRUE(waitFor([&] { return echo.received() >= 1; }));
  loop.advance(3s);  // the probe gives up
  EXPECT_TRUE(rig.logged("win.vpn.readiness|readiness failed, rebuild WireGuard service once"));
  EXPECT_EQ(display(), VpnDisplayState::connecting);
  // The rebuild's stage noise does not end the attempt.
  service->onVpnStageChanged(VpnTunnelState::disconnected);
  EXPECT_EQ(display(), VpnDisplayState::connecting);
  // The start answers false as soon as the first probe has failed. The rebuild continues on its
  // own, so the later checks look at the service and no longer at this result.
  ASSERT_TRUE(started.done());
  EXPECT_EQ(started.value->value_or(true), false);

  EXPECT_TRUE(rig.logged("win.vpn.readiness|readiness probe window recoveryAttempted=true host=127.0.0.1 port=" +
                         std::to_string(echo.port())));
  // The second window, after the rebuild, also lasts 3 s.
  loop.advance(3s);
  loop.drain();
  EXPECT_EQ(stream->fetches.size(), 1u) << "the rebuild reuses the prepared configuration";
  // One apply from the first attempt and one from the rebuild.
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 2u);
  // The rebuild stops the old tunnel with the reason "reconnect"; a stop by the user sends "user"
  // instead.
  EXPECT_EQ(rig.wgcontrol.callsOf("sshStop").at(0).arguments, Value(ValueMap{{"reason", "reconnect"}}));
  EXPECT_TRUE(rig.logged("win.vpn.cache|use cached config for reconnect token=1"));
  EXPECT_TRUE(rig.logged(
      "win.vpn.readiness|readiness still failed after rebuild, promote connected for port health reporter"));
  EXPECT_TRUE(service->initialReadinessDone());
  // Lifecycle and display part here: the tunnel counts as connected, while the display reports
  // that the node does not answer.
  EXPECT_EQ(service->lifecycle(), VpnTunnelState::connected);
  EXPECT_EQ(display(), VpnDisplayState::unhealthy) << "never shown connected without an answer";
}

TEST_F(DesktopVpnConnectTest, AUserStopDuringTheProbeEndsTheStartWithoutATunnel) {
  echo.pause();
  stream->answers.push_back(wgConfig());
  auto started = startUser();
  ASSERT_TRUE(waitFor([&] { return echo.received() >= 1; }));
  bool stopped = false;
  // The flag is written when the stop completes, so it is declared before the task and outlives
  // it. The display changes within the call itself, as the next line checks without draining the
  // loop.
  auto stopping = testsupport::markDone(service->stop({.isReconnect = false, .userIntent = true}), &stopped);
  EXPECT_EQ(display(), VpnDisplayState::disconnecting);
  // Lets the probe's window run out. The start then finds the user's stop and ends with false,
  // where without the stop it would have begun the rebuild.
  loop.advance(3s);
  ASSERT_TRUE(started.done());
  EXPECT_EQ(started.value->value_or(true), false);
  loop.drain();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(display(), VpnDisplayState::disconnected);
  EXPECT_EQ(rig.wgcontrol.callsOf("sshStop").at(0).arguments, Value(ValueMap{{"reason", "user"}}));
  EXPECT_TRUE(stream->has("dispose"));
  EXPECT_FALSE(rig.logged("readiness failed, rebuild WireGuard service once"));
}

// Every display state the controller passes through, in order.
struct DisplayHistory {
  // The callback holds this object's address, so a history has to stay where it was created; a
  // copied or moved one would still write to the first.
  explicit DisplayHistory(kit::Observable<VpnDisplayState>& state)
      : subscription(state.listen([this](const VpnDisplayState& s) { seen.push_back(s); })) {}
  bool contains(VpnDisplayState state) const { return std::find(seen.begin(), seen.end(), state) != seen.end(); }
  // Declared before the subscription, so the list exists when listening begins and is destroyed
  // only after the subscription has ended.
  std::vector<VpnDisplayState> seen;
  kit::Subscription subscription;
};

TEST_F(DesktopVpnConnectTest, AFailedProbeAfterTheRebuildNeverShowsConnectedBeforeUnhealthy) {
  // Listening starts before the connection does. A check of the final display alone would miss a
  // short "connected" in between.
  DisplayHistory history(rig.controller->vpnDisplayState);
  echo.pause();
  stream->answers.push_back(wgConfig());
  auto started = startUser();
  loop.drain();
  ASSERT_TRUE(waitFor([&] { return echo.received() >= 1; }));
  loop.advance(3s);  // the first probe gives up: one rebuild
  // The count runs on from the first probe, so 2 means that another datagram arrived. The clock
  // moves only after that.
  ASSERT_TRUE(waitFor([&] { return echo.received() >= 2; }));
  loop.advance(3s);  // the probe after the rebuild gives up too
  loop.drain();
  EXPECT_EQ(display(), VpnDisplayState::unhealthy);
  EXPECT_FALSE(history.contains(VpnDisplayState::connected)) << "connected shown without an answer from the node";
}

TEST_F(DesktopVpnConnectTest, AProbePortOutsideTheRangeSkipsTheProbeAsTargetMissing) {
  ControlStreamMessage config = wgConfig();
  // One past 65535, the highest UDP port. The value is treated like a missing target: no datagram
  // is sent, and the start succeeds without an answer from the node.
  config.mutable_onlineconfig()->set_probeport(65536);
  stream->answers.push_back(config);
  auto started = startUser();
  ASSERT_TRUE(waitFor([&] { return started.done(); }));
  EXPECT_EQ(started.value->value_or(false), true);
  EXPECT_TRUE(rig.logged("win.vpn.readiness|skip readiness probe because target missing host=127.0.0.1 port=65536"));
  EXPECT_EQ(echo.received(), 0);
  EXPECT_EQ(display(), VpnDisplayState::connected);
}

TEST_F(DesktopVpnConnectTest, AUserStopWhileTheFirstFetchIsHeldAppliesNothing) {
  DisplayHistory history(rig.controller->vpnDisplayState);
  // The stream parks the next request in stream->held and answers it only when the test calls
  // complete().
  stream->holdNext = true;
  stream->answers.push_back(wgConfig());
  auto started = startUser();
  loop.drain();
  ASSERT_TRUE(stream->held.has_value());
  bool stopped = false;
  auto stopping = testsupport::markDone(service->stop({.isReconnect = false, .userIntent = true}), &stopped);
  // Lets the stop go as far as it can while the fetch is still open, so the configuration arrives
  // after the user has already asked to stop.
  loop.drain();
  stream->held->complete();
  loop.drain();
  ASSERT_TRUE(waitFor([&] { return started.done() && stopped; }));
  EXPECT_EQ(started.value->value_or(true), false);
  // The configuration did arrive but was not applied, because the user's stop came first.
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 0u);
  EXPECT_FALSE(history.contains(VpnDisplayState::connected));
  EXPECT_EQ(display(), VpnDisplayState::disconnected);
}

TEST_F(DesktopVpnConnectTest, NoConfigurationFailsTheFirstConnectWithCheckNetwork) {
  // No answer has been scripted, so the fetch comes back without a configuration.
  auto started = startUser();
  loop.drain();
  ASSERT_TRUE(started.done());
  EXPECT_EQ(started.value->value_or(true), false);
  EXPECT_TRUE(rig.logged("win.vpn.fetch|VPN config fetch failed"));
  // Compares only the first 12 characters, the length of "checkNetwork"; what follows in the toast
  // does not matter here.
  EXPECT_EQ(rig.toasts.texts().back().left(12), QStringLiteral("checkNetwork"));
  EXPECT_EQ(display(), VpnDisplayState::disconnected);
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 0u);
}

// Without an installed tunnel service the plug-in refuses the apply; the attempt
// ends at once with the plug-in's install steps instead of running out its 30 s.
TEST_F(DesktopVpnConnectTest, NoTunnelServiceEndsTheAttemptAtOnceWithTheInstallSteps) {
  const uiengine::PlatformError missing{"tunnelServiceNotInstalled",
                                        "The tunnel service is not installed: run tunnelsvc --install", Value()};
  // WireGuard runs first, because useSshNetwork changes the selected network for the rest of the
  // test.
  for (const bool ssh : {false, true}) {
    SCOPED_TRACE(ssh ? "ssh" : "wireguard");
    if (ssh) useSshNetwork();
    stream->answers.push_back(ssh ? sshConfig() : wgConfig());
    // Each tunnel type starts with its own command, so the refusal is placed on the one this round
    // will use.
    rig.wgcontrol.setReply(ssh ? "sshStart" : "wgApplyConfig", missing);
    rig.toasts.toasts.clear();
    auto started = startUser();
    // Draining is enough: the refusal ends the attempt before any probe, so no real time is
    // involved.
    loop.drain();
    ASSERT_TRUE(started.done());
    EXPECT_EQ(started.value->value_or(true), false);
    ASSERT_FALSE(rig.toasts.toasts.empty());
    EXPECT_EQ(rig.toasts.toasts.front().message, QString::fromStdString(missing.message));
    EXPECT_EQ(rig.toasts.toasts.front().type, appui::FeedbackToastType::error);
    EXPECT_EQ(rig.controller->vpnDisplayState.value(), VpnDisplayState::disconnected);
    // Nothing waits for the attempt's time-out any more.
    loop.advance(31s);
    loop.drain();
    // Still the single toast of the refusal after 31 s, which is past the 30 s limit of an
    // attempt.
    EXPECT_EQ(rig.toasts.toasts.size(), 1u);
  }
}

TEST_F(DesktopVpnConnectTest, AQueuedConfigurationDefersAStartWaitingOnTheChain) {
  connectWireGuard();
  // The stop waits for this reply and keeps its place on the chain meanwhile. The start and the
  // configuration below both queue behind it.
  rig.wgcontrol.holdReplies("stopTrafficCounter");
  auto stopping = service->stop({.isReconnect = true, .userIntent = false});
  loop.drain();
  Outcome<bool> restarted;
  auto runner = capture(service->start({.isReconnect = true, .userIntent = false}), restarted.value);
  // Queued after the start, yet it wins. When the chain is free again, the waiting start sees the
  // newer configuration and gives way, since it would otherwise bring up a tunnel that is replaced
  // at once.
  auto receiving = service->onGrpcConfigReceived(wgConfig("node-1", base64Key('q')));
  loop.drain();
  rig.wgcontrol.answerHeld(Value());
  loop.drain();
  ASSERT_TRUE(restarted.done());
  // Deferring counts as "not started" for the caller; the queued configuration carries on the work
  // under token 2.
  EXPECT_EQ(restarted.value->value_or(true), false);
  EXPECT_TRUE(rig.logged("win.vpn.cache|defer queued start because newer gRPC config is waiting"));
  EXPECT_TRUE(rig.logged("win.grpc.config|process queued gRPC config token=2"));
}

TEST_F(DesktopVpnConnectTest, PushedConfigurationsApplyInPlaceKeepOrRebuild) {
  connectWireGuard();
  // Changed while connected: in place with the next generation, no stop.
  auto changed = service->onGrpcConfigReceived(wgConfig("node-1", base64Key('p'), "10.10.0.0/16"));
  loop.drain();
  ASSERT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 1u);
  // The connect used generation 1, so the change in place carries 2.
  EXPECT_EQ(integer(rig.wgcontrol.callsOf("wgApplyConfig")[0].arguments, "generation"), 2);
  EXPECT_EQ(rig.wgcontrol.callCount("sshStop"), 0u);
  EXPECT_FALSE(service->retrying());
  EXPECT_EQ(display(), VpnDisplayState::connected);

  // Unchanged and refused in place: the running tunnel stays.
  rig.wgcontrol.queueReply("wgApplyConfig", Value(false));
  // Equal to the push before it, so a refusal costs nothing: the running tunnel already has this
  // configuration and need not be stopped.
  auto same = service->onGrpcConfigReceived(wgConfig("node-1", base64Key('p'), "10.10.0.0/16"));
  loop.drain();
  EXPECT_TRUE(rig.logged("win.grpc.config|gRPC config unchanged, keep current tunnel token=3"));
  EXPECT_EQ(rig.wgcontrol.callCount("sshStop"), 0u);

  // Refused in place: stop and start from the prepared configuration.
  rig.wgcontrol.queueReply("wgApplyConfig", Value(false));
  // Here both the peer key and the CIDR differ from the running tunnel. The same refusal must now
  // lead to a rebuild, or the change would be lost.
  auto refused = service->onGrpcConfigReceived(wgConfig("node-1", base64Key('r')));
  loop.drain();
  EXPECT_TRUE(rig.logged("win.grpc.config|wireguard hot apply failed, fall back to rebuild token=4"));
  EXPECT_TRUE(rig.logged("win.grpc.config|start tunnel with prepared gRPC config token=4 changed=true"));
  EXPECT_EQ(rig.wgcontrol.callCount("sshStop"), 1u);
  // Counted since the connect: the accepted change, the refused repeat, the refused change and the
  // rebuild's own apply.
  EXPECT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), 4u) << "refused in place, then the rebuild's apply";
  // Only the connect's fetch: a pushed configuration is used as it came and is not requested
  // again.
  EXPECT_EQ(stream->fetches.size(), 1u);
}

// While an apply waits for the tunnel service, the process holds no more copies of
// the key's text than the network's own: the copy the arguments were built from
// is wiped before the wait, on the first apply and on an apply in place. (The key
// inside configuration texts, the network's own and what their making left in
// freed memory, is not counted.)
TEST_F(DesktopVpnConnectTest, WhileAnApplyWaitsNoExtraCopyOfTheKeyTextIsHeld) {
  // Stays in force after a held call has been answered, so it also catches the second apply
  // further down.
  rig.wgcontrol.holdReplies("wgApplyConfig");
  std::vector<std::uint8_t> masked;
  const std::string label = "PrivateKey = ";
  // Handed to the scan as the context to leave out: key text that follows this label belongs to a
  // configuration text.
  const std::vector<std::uint8_t> inConfig = testsupport::maskedForScan({label.begin(), label.end()});
  // Copies of the key's text now, then once the waiting apply has ended.
  auto copiesDuringAndAfter = [&](const std::function<bool()>& ended) {
    // Built on the first call, when the network already has its key, and reused for the second
    // apply.
    if (masked.empty()) {
      const std::string& key = rig.virtualNetwork->tunnelPrivateKey();
      std::vector<std::uint8_t> plain(key.begin(), key.end());
      masked = testsupport::maskedForScan(plain);
      // The scan covers this very process, so a plain copy left here would be counted as well.
      // Only the masked form is kept. explicit_bzero is used because a plain memset just before
      // the memory is freed may be optimised away.
      explicit_bzero(plain.data(), plain.size());
    }
    // The first count is taken while the apply is still held. The reply is released afterwards,
    // and the second count waits until the apply has ended and the loop is empty.
    const auto during = testsupport::countInWritableMemory(::getpid(), masked, inConfig);
    EXPECT_TRUE(rig.wgcontrol.answerHeld(Value(true)));
    EXPECT_TRUE(waitFor(ended));
    loop.drain();
    const auto after = testsupport::countInWritableMemory(::getpid(), masked, inConfig);
    // The two fallbacks differ, so two failed scans give -1 and -2 and cannot pass as equal
    // counts.
    return std::pair(during.value_or(-1), after.value_or(-2));
  };

  stream->answers.push_back(wgConfig());
  auto started = startUser();
  ASSERT_TRUE(waitFor([&] { return rig.wgcontrol.heldCount() == 1; }));
  const auto [firstDuring, firstAfter] = copiesDuringAndAfter([&] { return started.done(); });
  ASSERT_EQ(started.value->value_or(false), true);
  // Shows that the scan finds the key at all. Without this, a pattern that never matches would
  // give 0 and 0 and the comparison below would prove nothing.
  EXPECT_GE(firstAfter, 1) << "the network keeps its key";
  EXPECT_EQ(firstDuring, firstAfter) << "first apply";

  // Calls are not cleared in this test, so the second apply is measured against the count so far.
  const size_t before = rig.wgcontrol.callCount("wgApplyConfig");
  auto changed = service->onGrpcConfigReceived(wgConfig("node-1", base64Key('p'), "10.10.0.0/16"));
  ASSERT_TRUE(waitFor([&] { return rig.wgcontrol.heldCount() == 1; }));
  ASSERT_EQ(rig.wgcontrol.callCount("wgApplyConfig"), before + 1);
  const auto [inPlaceDuring, inPlaceAfter] =
      copiesDuringAndAfter([&] { return rig.wgcontrol.heldCount() == 0; });
  EXPECT_EQ(inPlaceDuring, inPlaceAfter) << "apply in place";
  EXPECT_EQ(display(), VpnDisplayState::connected);
}

TEST_F(DesktopVpnConnectTest, SupersededAndStaleConfigurationsAreDropped) {
  connectWireGuard();
  // Two pushes while a stop holds the chain: only the second is processed.
  rig.wgcontrol.holdReplies("stopTrafficCounter");
  // A stop for a reconnect, parked on the held reply, keeps the chain busy so that both pushes
  // have to queue.
  auto stopping = service->stop({.isReconnect = true, .userIntent = false});
  loop.drain();
  auto first = service->onGrpcConfigReceived(wgConfig("node-1", base64Key('a')));
  auto second = service->onGrpcConfigReceived(wgConfig("node-1", base64Key('b')));
  rig.wgcontrol.answerHeld(Value());
  loop.drain();
  // Tokens follow the order of arrival: the connect had 1, the push with 'a' got 2 and the one
  // with 'b' 3. Only the newest waiting token is worked on.
  EXPECT_FALSE(rig.logged("win.grpc.config|process queued gRPC config token=2"));
  EXPECT_TRUE(rig.logged("win.grpc.config|process queued gRPC config token=3"));

  // Queued in one stream session, drained in the next: discarded.
  rig.wgcontrol.holdReplies("stopTrafficCounter");
  auto again = service->stop({.isReconnect = true, .userIntent = false});
  loop.drain();
  auto old = service->onGrpcConfigReceived(wgConfig("node-1", base64Key('c')));
  // A queued configuration remembers the stream generation it arrived in. Raising the number by
  // hand makes the waiting one, token 4, look like a message from an earlier session.
  ++service->state().streamGeneration;  // the stream session ended meanwhile
  rig.wgcontrol.answerHeld(Value());
  loop.drain();
  EXPECT_TRUE(rig.countLines("discard queued config from old stream token=4") == 1u);
}

TEST_F(DesktopVpnConnectTest, SshOutcomes) {
  struct Case {
    const char* name;
    std::vector<ValueMap> states;  // answers of the polls, the last one repeats
    bool expectConnected;          // came up (readiness then connected)
    std::string recorded;          // endpoint failure recorded, "" none
    VpnDisplayState display;
  } cases[] = {
      {"connected after polls", {ValueMap{{"state", "connecting"}}, ValueMap{{"state", "connected"}}}, true, "",
       VpnDisplayState::connected},
      {"tcp failure", {ValueMap{{"state", "failed"}, {"lastError", "TCP connection failed: refused"}}}, false,
       "sshEndpointFailure:TCP connection failed: refused", VpnDisplayState::unhealthy},
      {"stopped without reason", {ValueMap{{"state", "stopped"}}}, false, "sshEndpointFailure:ssh_connect_timeout",
       VpnDisplayState::unhealthy},
      {"authentication rejected", {ValueMap{{"state", "failed"}, {"lastError", "authentication rejected"}}}, false, "",
       VpnDisplayState::unhealthy},
  };
  useSshNetwork();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All states but the last are queued for one use each, and the last becomes the standing
    // reply. With {connecting, connected} the loop queues "connecting" once; with a single state
    // it queues nothing. A case needs at least one state, because back() is read.
    for (size_t i = 0; i + 1 < c.states.size(); ++i) rig.wgcontrol.queueReply("sshGetState", Value(c.states[i]));
    rig.wgcontrol.setReply("sshGetState", Value(c.states.back()));
    stream->answers.push_back(sshConfig());
    stream->events.clear();
    // The echo's count runs on through all cases, so each case compares with its own starting
    // value.
    const int echoes = echo.received();
    auto started = startUser();
    // Virtual time for the polls; real time alone once the readiness probe is out.
    for (int i = 0; i < 200 && !started.done() && echo.received() == echoes; ++i) {
      testsupport::settleReal(loop, 5);
      // Checked again because the probe may have gone out while real events settled. Moving the
      // clock then could run out the probe's 3 s before the real answer arrives. Up to 200 steps
      // of 300 ms cover 60 s, twice the 30 s limit of the SSH wait.
      if (echo.received() == echoes) loop.advance(300ms);
    }
    ASSERT_TRUE(waitFor([&] { return started.done(); }));
    // The start answers true in all four cases. A failed SSH session is reported through the
    // unhealthy display, not through this result.
    EXPECT_EQ(started.value->value_or(false), true);
    EXPECT_EQ(display(), c.display);
    EXPECT_EQ(stream->has("sshEstablished"), c.expectConnected);
    if (!c.recorded.empty()) EXPECT_TRUE(stream->has(c.recorded)) << stream->events.size();
    // A rejected login shows that the endpoint was reached, so it must not be recorded as an
    // endpoint failure.
    if (c.recorded.empty() && !c.expectConnected) {
      for (const auto& e : stream->events) EXPECT_EQ(e.rfind("sshEndpointFailure", 0), std::string::npos);
    }
    // Brings the service back to disconnected, so the next case begins as a first connect again.
    auto stopping = service->stop({.isReconnect = false, .userIntent = true});
    loop.drain();
    ASSERT_EQ(display(), VpnDisplayState::disconnected);
  }
  // The session key went to the stream, the SSH start carried the stream state.
  EXPECT_EQ(stream->fetches.back().sshKey, "ssh-ed25519 AAAAsession");
  EXPECT_GE(rig.wgcontrol.callCount("sshStreamState"), 1u);
}

TEST_F(DesktopVpnConnectTest, AnSshSessionThatNeverLeavesConnectingTimesOutAsAnEndpointFailure) {
  rig.wgcontrol.setReply("sshGetState", Value(ValueMap{{"state", "connecting"}}));
  // The wait ends early under a user disconnect, as the last part of this test shows, so the
  // intent has to be set to connect first.
  service->updateIntent(UserIntent::userConnect);
  service->ensureConnectionFacade();
  const auto outcome = loop.run(service->awaitSshConnected());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, yarv::SshConnectOutcome::handshakeFailed);
  EXPECT_EQ(service->sshLastError(), "ssh connect timed out");
  EXPECT_TRUE(yarv::DesktopVpnService::isSshEndpointFailure(service->sshLastError()));
  // 30 s divided by 300 ms gives the 100 polls.
  EXPECT_EQ(rig.wgcontrol.callCount("sshGetState"), 100u) << "every 300 ms for 30 s";
  EXPECT_TRUE(rig.logged("win.vpn.ssh|ssh tunnel connect timed out after 30s"));

  // A failing query or a user disconnect aborts the wait.
  rig.wgcontrol.setReply("sshGetState", uiengine::PlatformError{"PIPE_ERROR", "gone", {}});
  // A failing query says nothing about the endpoint, so the outcome is "aborted" and not
  // "handshakeFailed".
  EXPECT_EQ(loop.run(service->awaitSshConnected()), yarv::SshConnectOutcome::aborted);
  rig.wgcontrol.setReply("sshGetState", Value(ValueMap{{"state", "connecting"}}));
  service->updateIntent(UserIntent::userDisconnect);
  EXPECT_EQ(loop.run(service->awaitSshConnected()), yarv::SshConnectOutcome::aborted);

  struct Row {
    const char* text;
    // True where the text points to the endpoint not being reachable or not completing the
    // handshake, and also for an empty text. Refusals that come after the handshake are false.
    bool endpoint;
  } rows[] = {{"", true},
              {"TCP connection failed: refused", true},
              {"SSH handshake failed", true},
              {"ssh connect timed out", true},
              {"authentication rejected", false},
              {"channel open refused", false}};
  for (const Row& r : rows) EXPECT_EQ(yarv::DesktopVpnService::isSshEndpointFailure(r.text), r.endpoint) << r.text;
}

TEST_F(DesktopVpnConnectTest, ARotatedSessionKeyForcesAFetch) {
  useSshNetwork();
  // The first poll already finds the session up, so this start needs no virtual time.
  rig.wgcontrol.setReply("sshGetState", Value(ValueMap{{"state", "connected"}}));
  stream->answers.push_back(sshConfig());
  auto started = startUser();
  ASSERT_TRUE(waitFor([&] { return started.done(); }));
  ASSERT_EQ(display(), VpnDisplayState::connected);
  // A start that could reuse the prepared configuration finds a new session key.
  auto& state = service->state();
  // Makes the prepared configuration look current to the next start, and the text set below stands
  // for one that is held. Both are there so that the new key is the reason for the second fetch.
  state.pendingStartToken = state.preparedToken;
  rig.virtualNetwork->config = "held";
  rig.wgcontrol.setReply("sshGetPublicKey", Value("ssh-ed25519 AAAArestarted"));
  stream->answers.push_back(sshConfig());
  Outcome<bool> again;
  auto runner = capture(service->startInternal(true), again.value);
  ASSERT_TRUE(waitFor([&] { return again.done(); }));
  EXPECT_TRUE(rig.logged(
      "win.vpn.ssh|session public key rotated (service restarted), discard cached config and rebuild stream"));
  ASSERT_EQ(stream->fetches.size(), 2u);
  EXPECT_TRUE(stream->fetches[1].isReconnect);
  // The fetch must carry the new key, since the manager's answer has to fit the session that now
  // exists.
  EXPECT_EQ(stream->fetches[1].sshKey, "ssh-ed25519 AAAArestarted");
}

TEST_F(DesktopVpnConnectTest, DisconnectCommandsAreDebouncedAndCodeFiveLogsOut) {
  struct Case {
    // Time since the previous command in the table, not since the first. The commands fall at 0,
    // 4.9, 9.8, 14.8 and 14.81 s. The third is 9.8 s after the first but only 4.9 s after the
    // second, so it is ignored; the fourth comes exactly 5 s after the third and is handled.
    kit::Duration after;
    int64_t code;
    bool handled;
  } cases[] = {
      {0ms, 3, true},      // first
      {4900ms, 3, false},  // same code within 5 s
      {4900ms, 3, false},  // the window moves with each duplicate
      {5000ms, 3, true},   // 5 s after the last one
      {10ms, 4, true},     // another code at once
  };
  int handled = 0;
  for (const Case& c : cases) {
    loop.advance(c.after);
    auto handling = service->onDisconnectCommand(c.code);
    loop.drain();
    if (c.handled) ++handled;
    // The notices add up over the table, so their number has to equal the commands handled so far.
    EXPECT_EQ(static_cast<int>(dialogs.size()), handled) << "code " << c.code;
  }
  EXPECT_EQ(dialogs, (std::vector<int>{3, 3, 4}));
  EXPECT_EQ(rig.countLines("Disconnect command ignored, duplicate code=3"), 2u);
  EXPECT_EQ(service->intent(), UserIntent::userDisconnect);

  // Well past the 5 s window, so the earlier commands have no influence on the next one.
  loop.advance(10s);
  auto logout = service->onDisconnectCommand(5);
  loop.drain();
  EXPECT_EQ(logouts, 1);
  EXPECT_EQ(dialogs.size(), 3u) << "a logout shows no notice";
  EXPECT_TRUE(rig.logged("win.grpc|Disconnect command mapped to logout"));
}

TEST_F(DesktopVpnConnectTest, SessionMessagesReachTheirHandlers) {
  connectWireGuard();
  ControlStreamMessage stats;
  stats.set_action(ControlStreamMessage::ACTION_UPDATE_STATS);
  // 5 << 32 is 21474836480. Its low 32 bits are all zero, so a cut to 32 bits anywhere on the way
  // would show up as 0.
  stats.mutable_trafficstats()->set_trafficused(int64_t{5} << 32);
  stream->push(stats);
  // All three messages are pushed before the loop runs, so the handlers meet them back to back and
  // the disconnect comes last.
  stream->push(wgConfig());
  ControlStreamMessage disconnect;
  disconnect.set_action(ControlStreamMessage::ACTION_DISCONNECT);
  disconnect.set_messagecode(7);
  stream->push(disconnect);
  loop.drain();
  EXPECT_EQ(trafficUsed, (std::vector<int64_t>{int64_t{5} << 32}));
  EXPECT_TRUE(rig.logged("win.grpc.config|gRPC config queued token=2 lifecycle=VpnTunnelState.connected retrying=false "
                         "startInProgress=false unhealthy=false recovery=false"));
  EXPECT_EQ(dialogs, (std::vector<int>{7}));
  // The disconnect command decides the final state, even though a configuration was queued just
  // before it.
  EXPECT_EQ(display(), VpnDisplayState::disconnected);
}

TEST_F(DesktopVpnConnectTest, SwitchOutcomes) {
  connectWireGuard();
  // Records net-1 and node-1 as connected. The switches below are to be judged as changes within
  // this network, and node-1 is where the rollbacks are expected to return.
  connection::VpnConnectionController::setNetwork(rig.controller->connectedNetwork, testsupport::VpnRig::network("net-1"));
  connection::VpnConnectionController::setNode(rig.controller->connectedServer, testsupport::VpnRig::node("node-1"));
  const int64_t connectedAt = service->connectedAtMs().value();

  // Same network, another node: applied in place, the session time kept.
  stream->answers.push_back(wgConfig("node-2", base64Key('s')));
  auto applied = loop.run(service->switchNode(false, "net-1", "node-2", "g"));
  ASSERT_TRUE(applied.has_value());
  EXPECT_TRUE(applied->ok);
  EXPECT_EQ(applied->error, "");
  // An in-place switch must not restart the session clock, so the start time is compared with the
  // one taken before it.
  EXPECT_EQ(service->connectedAtMs().value(), connectedAt);
  EXPECT_EQ(display(), VpnDisplayState::connected);
  EXPECT_EQ(stream->switches.back().nodeId, "node-2");
  // The request for the target may take 30 s; the rollback below gets only 5 s.
  EXPECT_EQ(stream->switchTimeouts.back(), 30s);

  // Another node answered: unavailable; the previous node is restored (5 s).
  stream->answers.push_back(wgConfig("node-9"));
  // Answers are used in order: node-9 goes to the request for node-3 and is turned down because
  // the ids differ, then node-1 goes to the rollback.
  stream->answers.push_back(wgConfig("node-1"));
  auto unavailable = loop.run(service->switchNode(false, "net-1", "node-3", "g"));
  EXPECT_FALSE(unavailable->ok);
  // The caller still gets the reason why the switch failed, although the rollback worked and the
  // display is connected again.
  EXPECT_EQ(unavailable->error, "target_config_unavailable");
  EXPECT_EQ(stream->switches.back().nodeId, "node-1");
  EXPECT_EQ(stream->switchTimeouts.back(), 5s);
  EXPECT_EQ(display(), VpnDisplayState::connected);

  // Nothing from the rollback either: the display stays reconnecting.
  auto nothing = loop.run(service->switchNode(false, "net-1", "node-4", "g"));
  EXPECT_EQ(nothing->error, "target_config_unavailable");
  EXPECT_EQ(display(), VpnDisplayState::reconnecting);

  // After a user disconnect: refused without touching the stream.
  const size_t switches = stream->switches.size();
  // The user's stop changes what a switch may do: the next one is refused with "invalid_state" and
  // the number of requests stays as it was.
  auto stopping = service->stop({.isReconnect = false, .userIntent = true});
  loop.drain();
  auto refused = loop.run(service->switchNode(false, "net-1", "node-2", "g"));
  EXPECT_EQ(refused->error, "invalid_state");
  EXPECT_EQ(stream->switches.size(), switches);
}

TEST_F(DesktopVpnConnectTest, AnUnsupportedConfigurationPushedDuringASwitchThenAUserStopCompletes) {
  connectWireGuard();
  stream->holdNext = true;
  Outcome<connection::NodeSwitchResult> switching;
  auto runner = capture(service->switchNode(false, "net-1", "node-2", "g"), switching.value);
  loop.drain();
  EXPECT_TRUE(service->nodeSwitchInProgress());
  ControlStreamMessage unsupported = wgConfig("node-2");
  unsupported.mutable_onlineconfig()->set_tunnelprovider("openvpn");
  stream->push(unsupported);  // held until the switch ends
  // A held request looks for its answer when it is completed, so scripting it here, before
  // complete(), is early enough.
  stream->answers.push_back(wgConfig("node-2", base64Key('s')));
  stream->held->complete();
  loop.drain();
  ASSERT_TRUE(switching.done());
  // The unsupported push has no effect on the switch that was running; it is looked at and
  // rejected only afterwards.
  EXPECT_TRUE((*switching.value)->ok);
  EXPECT_FALSE(service->nodeSwitchInProgress());
  EXPECT_TRUE(rig.logged("win.vpn.provider|reject unsupportedProvider source=streamPush provider=unsupported raw=openvpn"));

  bool stopped = false;
  // Would hang if handling the rejected configuration had left the chain occupied.
  auto stopping = testsupport::markDone(service->stop({.isReconnect = false, .userIntent = true}), &stopped);
  loop.drain();
  EXPECT_TRUE(stopped) << "nothing on the chain waits for itself";
  EXPECT_EQ(display(), VpnDisplayState::disconnected);
}

// A switch whose rebuild throws (here the pause before the old tunnel stops) ends
// like a failed one: logged, rolled back, answered with the error, the flag
// cleared and the configuration held back meanwhile replayed.
TEST_F(DesktopVpnConnectTest, ASwitchWhoseRebuildThrowsRollsBackAndReplaysTheHeldConfiguration) {
  connectWireGuard();
  connection::VpnConnectionController::setNetwork(rig.controller->connectedNetwork, testsupport::VpnRig::network("net-1"));
  connection::VpnConnectionController::setNode(rig.controller->connectedServer, testsupport::VpnRig::node("node-1"));
  stream->holdNext = true;
  Outcome<connection::NodeSwitchResult> switching;
  auto runner = capture(service->switchNode(false, "net-1", "node-2", "g"), switching.value);
  loop.drain();
  ASSERT_TRUE(service->nodeSwitchInProgress());
  stream->push(wgConfig("node-2", base64Key('d'), "10.30.0.0/16"));  // held until the switch ends

  // One refusal only: the switch falls back to a rebuild, while later applies get the standing
  // true reply.
  rig.wgcontrol.queueReply("wgApplyConfig", Value(false));  // refused in place: rebuild
  // The next pause of the stream fails with this text, which is expected to return as the switch's
  // error.
  stream->failNextPause = "pipe gone";
  stream->answers.push_back(wgConfig("node-2", base64Key('s')));
  stream->answers.push_back(wgConfig("node-1"));  // the rollback's answer
  // Read before the held request is completed, so the switch's own refused apply is part of the
  // difference checked at the end.
  const size_t appliesBefore = rig.wgcontrol.callCount("wgApplyConfig");
  stream->held->complete();
  loop.drain();

  ASSERT_TRUE(switching.done());
  ASSERT_TRUE(switching.value->has_value());
  EXPECT_FALSE((*switching.value)->ok);
  EXPECT_EQ((*switching.value)->error, "pipe gone");
  // The stack where the failure was caught, frame by frame, the switch itself by name.
  const std::string failed = "win.vpn.node_switch|Switch node failed error=pipe gone stack=#0 ";
  auto line = std::find_if(rig.lines.begin(), rig.lines.end(),
                           [&](const std::string& l) { return l.rfind(failed, 0) == 0; });
  // Has to be an ASSERT, because the following lines dereference the iterator.
  ASSERT_NE(line, rig.lines.end());
  EXPECT_NE(line->find("DesktopVpnService::switchNodeBody"), std::string::npos) << *line;
  EXPECT_NE(line->find("\n#1 "), std::string::npos) << *line;
  EXPECT_EQ(stream->switches.back().nodeId, "node-1") << "rolled back to the previous node";
  EXPECT_FALSE(service->nodeSwitchInProgress());
  // The held configuration went through the normal queue after the switch.
  EXPECT_GE(rig.wgcontrol.callCount("wgApplyConfig"), appliesBefore + 2);
}

TEST_F(DesktopVpnConnectTest, StageMonitorRecoveryStagesAndTraffic) {
  yarv::DesktopVpnStageMonitor monitor(rig.log, &rig.plugin, service);
  // Runs each stage to its end before the next, so the checks see a settled state.
  const auto stage = [&](yarv::VpnStage s) { loop.run(monitor.handleStageChanged(s)); };

  // A first connection still being built shows connecting, not reconnecting.
  service->updateIntent(UserIntent::userConnect);
  // Marks a first attempt as under way. This is what makes the same waiting stage show
  // "connecting" here and "reconnecting" further down.
  service->beginUserConnectAttempt();
  stage(yarv::VpnStage::waitingConnection);
  EXPECT_EQ(display(), VpnDisplayState::connecting);
  EXPECT_FALSE(service->retrying());
  EXPECT_EQ(monitor.lastStageCode(), "wait_connection");

  // Connected: the traffic counter starts; repeats are ignored, recovery stages are not.
  stage(yarv::VpnStage::connected);
  // Ends the first attempt. From here on a waiting stage counts as the loss of an established
  // tunnel.
  service->completeInitialReadiness();
  stage(yarv::VpnStage::connected);
  EXPECT_EQ(rig.countLines("stage changed stage=connected"), 1u);
  EXPECT_EQ(rig.wgcontrol.callCount("startTrafficCounter"), 1u);
  stage(yarv::VpnStage::waitingConnection);
  // The repeated "connected" was ignored, but this stage has to get through, because it starts the
  // automatic reconnect.
  EXPECT_TRUE(service->retrying());
  EXPECT_EQ(display(), VpnDisplayState::reconnecting);
  EXPECT_EQ(rig.countLines("begin automatic reconnect reason=windows_native_stage_wait_connection"), 1u);
  stage(yarv::VpnStage::connected);
  // The line is logged again because another stage came in between; only an immediate repeat is
  // dropped.
  EXPECT_EQ(rig.countLines("stage changed stage=connected"), 2u);
  EXPECT_EQ(display(), VpnDisplayState::connected);

  // During a bad-port recovery the recovery owns the display.
  service->beginUnhealthyTunnelRecovery();
  stage(yarv::VpnStage::noConnection);
  EXPECT_TRUE(rig.logged("vpn.unhealthy|keep unhealthy during local tunnel recovery stage=no_connection"));
  EXPECT_EQ(display(), VpnDisplayState::unhealthy);

  // Disconnected after a user disconnect stops the counter; after a drop it does not.
  service->resetConnectionUnhealthyState();
  stage(yarv::VpnStage::disconnected);
  // The intent is still to connect, so the drop counts as temporary and the counter keeps running.
  EXPECT_EQ(rig.wgcontrol.callCount("stopTrafficCounter"), 0u);
  // Leaves the disconnected stage, so that the next one is not taken for a repeat. Only the intent
  // then differs from the drop above.
  stage(yarv::VpnStage::connected);
  service->updateIntent(UserIntent::userDisconnect);
  stage(yarv::VpnStage::disconnected);
  EXPECT_EQ(rig.wgcontrol.callCount("stopTrafficCounter"), 1u);
}

}  // namespace
