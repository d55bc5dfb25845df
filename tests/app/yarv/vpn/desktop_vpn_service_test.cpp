// The platform VPN service's edges on virtual time, against the fake "wgcontrol"
// plug-in and a scripted control stream: the resume debounce and what a resume
// restarts, the SSH hot apply with its arguments, refusals and effects, the
// stable-session rule and the check-network predicate.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/shared/net/errors/error_toasts.h"
#include "app/shared/base/app_event_bus.h"
#include "app/yarv/vpn/desktop_vpn_service.h"
#include "app/yarv/vpn/desktop_vpn_stage_monitor.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/grpc_stream/scripted_stream_transport.h"
#include "tests/support/kit/virtual_loop.h"

using namespace std::chrono_literals;
using connection::TunnelProvider;
using connection::UserIntent;
using connection::VpnTunnelState;
using yarv::ControlStreamMessage;
using Stream = yarv::ResilientGrpcStream<ControlStreamMessage>;

namespace {

// The default key carries a leading blank and a trailing " \n" so that a test can see it trimmed,
// and two DNS entries let the joined order be checked. No proxy ranges are set here, because the
// ranges a hot apply sends come from the network's actualAllowedIPs.
connection::OnlineConfig sshConfig(const std::string& key = " ssh-key-pem \n") {
  connection::OnlineConfig c;
  c.set_serviceendpoint("198.51.100.4:22");
  c.set_tunnelprovider("ssh");
  c.add_dns("10.8.0.53");
  c.add_dns("1.1.1.1");
  c.mutable_ssh()->set_clientvirtualip("10.8.0.7");
  c.mutable_ssh()->set_servicevirtualip("10.8.0.1");
  c.mutable_ssh()->set_servicepublickey("ssh-ed25519 AAAA host");
  c.mutable_ssh()->set_clientprivatekey(key);
  return c;
}

// Keys come out in the map's own iteration order, so comparing the result with a vector checks
// order as well as presence. It dereferences without a check: the value must be a map whose keys
// are strings.
std::vector<std::string> keysOf(const uiengine::Value& arguments) {
  std::vector<std::string> keys;
  for (const auto& entry : *arguments.map()) keys.push_back(*entry.key.string());
  return keys;
}

std::string text(const uiengine::Value& arguments, const char* key) {
  const uiengine::Value* v = arguments.map()->find(key);
  return v != nullptr && v->string() != nullptr ? *v->string() : "<none>";
}

// The number may arrive as 32 or 64 bits wide, so both are tried. A missing key or another type
// gives -1, which means a real -1 could not be told apart; the values expected here are positive.
int64_t integer(const uiengine::Value& arguments, const char* key) {
  const uiengine::Value* v = arguments.map()->find(key);
  if (v == nullptr) return -1;
  if (auto* i = v->as<int32_t>()) return *i;
  if (auto* l = v->as<int64_t>()) return *l;
  return -1;
}

// Drives one service through its public calls, with the plug-in, the network and the log taken
// from the rig. The stream is absent until openStream() runs, so tests without that call cover the
// service with no control stream. Expectations on the log use the form "tag|text".
class DesktopVpnServiceTest : public ::testing::Test {
 protected:
  DesktopVpnServiceTest() {
    rig.virtualNetwork->actualAllowedIPs = " 10.8.0.0/16, ,192.168.50.0/24 ";
    // Both SSH calls succeed unless a test replaces the reply, so a refusal in a test comes from
    // that test's own setup.
    rig.wgcontrol.setReply("sshStart", uiengine::Value(true));
    rig.wgcontrol.setReply("sshStreamState", uiengine::Value(true));

    yarv::DesktopVpnServiceDeps deps;
    deps.machine.controller = rig.controller;
    deps.machine.network = rig.virtualNetwork;
    deps.machine.traffic = &rig.traffic;
    deps.machine.plugin = &rig.plugin;
    deps.machine.log = rig.log;
    // The member is read at each call and not captured by value: the service is built here, before
    // openStream() creates the stream, and would otherwise hold a null pointer for good.
    deps.controlStream = [this] { return stream; };
    deps.resetPortHealthObservation = [this](const std::string& reason) { portHealthResets.push_back(reason); };
    deps.sweepTempConfigs = [this]() -> kit::Task<void> {
      ++sweeps;
      co_return;
    };
    service = std::make_shared<yarv::DesktopVpnService>(std::move(deps));
  }

  // The stop needs the loop and the transport, which still exist here because members are
  // destroyed after this body. The toast state is reached through static calls and outlives the
  // fixture, so it is reset to keep the predicate of one test out of the next.
  ~DesktopVpnServiceTest() override {
    if (stream && !stream->isStopped()) loop.run(stream->stop());
    neterrors::ErrorToasts::reset();
  }

  // A running SSH tunnel on a configuration with a facade.
  void runSsh(const std::string& key = " ssh-key-pem \n") {
    // Sets the state of a running session directly. No plug-in call results, which is why tests
    // can count sshStart from zero right after this helper.
    service->setProvider(TunnelProvider::ssh);
    service->setCurrentConfig(sshConfig(key));
    service->setManagerIps({"203.0.113.10"});
    service->ensureConnectionFacade();
    service->updateIntent(UserIntent::userConnect);
    service->updateLifecycle(VpnTunnelState::connected);
  }

  // A control stream that delivered one message now.
  void openStream() {
    connection::ConnectionLog log;
    log.line = [this](connection::LogLevel, const std::string&, const std::string& line) { streamLines.push_back(line); };
    stream = Stream::make({"net-1", "node-1", "g", "wg-key", false}, transport.channelFactory(),
                          transport.streamFactory(), nullptr, nullptr, log);
    // A fatal assertion in a helper returns from the helper only; the calling test goes on, so its
    // later failures may just follow from this one.
    ASSERT_TRUE(loop.run(stream->start({})));
    // The message marks the stream as alive at the current virtual time. The resume tests measure
    // silence from this point.
    ControlStreamMessage stats;
    stats.set_action(ControlStreamMessage::ACTION_UPDATE_STATS);
    transport.lastStream().push(stats);
  }

  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  bool streamLogged(const std::string& prefix) const {
    return std::any_of(streamLines.begin(), streamLines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  // Declaration order matters: members are destroyed in reverse, so the service goes first, and
  // the stream, transport, rig and loop it works with outlive it.
  testsupport::VirtualLoop loop;
  testsupport::VpnRig rig;
  testsupport::ScriptedStreamTransport<ControlStreamMessage> transport;
  std::shared_ptr<Stream> stream;
  std::vector<std::string> streamLines;
  std::vector<std::string> portHealthResets;
  int sweeps = 0;
  std::shared_ptr<yarv::DesktopVpnService> service;
};

// On the virtual clock the resumes fall at 0, 400 and 1500 ms. The second lies inside the
// one-second window and is ignored; the third lies outside, so the ignored count stays at 1 and a
// second "reconnect skipped" line appears.
TEST_F(DesktopVpnServiceTest, ResumesWithinOneSecondOfTheAcceptedOneAreDropped) {
  openStream();
  service->onSystemResume();
  EXPECT_TRUE(rig.logged("win.power|System resumed, gRPC stream still active; reconnect skipped"));
  loop.advance(400ms);
  service->onSystemResume();
  EXPECT_EQ(rig.countLines("System resume ignored, duplicate event"), 1u);
  // A duplicate keeps the accepted time: 1.5 s after the first one counts again.
  loop.advance(1100ms);
  service->onSystemResume();
  EXPECT_EQ(rig.countLines("System resume ignored, duplicate event"), 1u);
  EXPECT_EQ(rig.countLines("reconnect skipped"), 2u);
}

// The same call is judged by the age of the last message: after 10 s of silence the stream counts
// as alive, after 30 s it is replaced. The resumes are 20 s apart, so the debounce plays no part.
TEST_F(DesktopVpnServiceTest, ResumeReconnectsOnlyASilentStreamWithAFreshBackoff) {
  openStream();
  loop.advance(10s);
  service->onSystemResume();
  loop.drain();
  EXPECT_TRUE(rig.logged("win.power|System resumed, gRPC stream still active; reconnect skipped"));
  // The transport keeps an entry for each stream it opened, so 1 means that the first stream is
  // still the only one.
  EXPECT_EQ(transport.streams.size(), 1u);

  loop.advance(20s);  // 30 s since the last message
  service->onSystemResume();
  loop.drain();
  EXPECT_TRUE(rig.logged("win.power|System resumed, gRPC reconnect requested"));
  EXPECT_TRUE(streamLogged("reconnectNow begin resetBackoff=true"));
  EXPECT_EQ(transport.streams.size(), 2u);  // at once, no back-off wait
}

// The session is restarted in two plug-in calls whose order counts: "disconnected" is reported
// under the old generation 41, then sshStart goes out under 42. The log says changed=false because
// the restart reuses the configuration already held.
TEST_F(DesktopVpnServiceTest, ResumeRestartsARunningSshSessionThenChecksTheStream) {
  runSsh();
  service->setTunnelGeneration(41);
  service->onSystemResume();
  loop.drain();
  ASSERT_EQ(rig.wgcontrol.calls().size(), 2u);
  EXPECT_EQ(rig.wgcontrol.calls()[0].method, "sshStreamState");
  EXPECT_EQ(text(rig.wgcontrol.calls()[0].arguments, "state"), "disconnected");
  EXPECT_EQ(integer(rig.wgcontrol.calls()[0].arguments, "generation"), 41);
  EXPECT_EQ(rig.wgcontrol.calls()[1].method, "sshStart");
  EXPECT_EQ(integer(rig.wgcontrol.calls()[1].arguments, "generation"), 42);
  EXPECT_TRUE(rig.logged("win.power|system resumed, restart ssh session"));
  EXPECT_TRUE(rig.logged("win.vpn.ssh|hot applied config token=-1 changed=false generation=42 keySource=delivered"));

  // A refused restart is left to the stream and the keepalive.
  loop.advance(2s);
  // The two seconds before this put the next resume outside the debounce window. Clearing the
  // calls and turning the sshStart reply to false then isolates the refused restart.
  rig.wgcontrol.clearCalls();
  rig.wgcontrol.setReply("sshStart", uiengine::Value(false));
  service->onSystemResume();
  loop.drain();
  EXPECT_TRUE(rig.logged("win.power|ssh session restart after resume not applied; leaving recovery to stream/keepalive"));
}

// Each row starts from a running SSH session and takes away one condition: the provider, the
// configuration or a live lifecycle. With one gone, a resume must send nothing to the plug-in.
TEST_F(DesktopVpnServiceTest, ResumeRestartsNoSshSessionWhereThereIsNone) {
  struct Case {
    const char* name;
    TunnelProvider provider;
    bool config;
    VpnTunnelState lifecycle;
  } cases[] = {
      {"wireguard", TunnelProvider::wireGuard, true, VpnTunnelState::connected},
      {"no configuration", TunnelProvider::ssh, false, VpnTunnelState::connected},
      {"idle", TunnelProvider::ssh, true, VpnTunnelState::idle},
      {"disconnected", TunnelProvider::ssh, true, VpnTunnelState::disconnected},
  };
  openStream();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runSsh();
    service->setProvider(c.provider);
    if (!c.config) service->setCurrentConfig(std::nullopt);
    service->updateLifecycle(c.lifecycle);
    rig.wgcontrol.clearCalls();
    // Without this gap the debounce would swallow the resumes after the first row, and the empty
    // call list would prove nothing. The final count of four checks that each row's resume was
    // accepted.
    loop.advance(2s);
    service->onSystemResume();
    loop.drain();
    EXPECT_TRUE(rig.wgcontrol.calls().empty());
  }
  // The stream is still checked every time.
  EXPECT_EQ(rig.countLines("System resumed, gRPC"), 4u);
}

// Both reasons to act are present, a running SSH session and a stream silent for 30 s, yet the
// user's disconnect outranks them. The text "System resume" also matches "System resumed", so a
// count of 0 excludes every resume line used in these tests.
TEST_F(DesktopVpnServiceTest, ResumeAfterAUserDisconnectDoesNothing) {
  openStream();
  runSsh();
  loop.advance(30s);
  service->updateIntent(UserIntent::userDisconnect);
  service->onSystemResume();
  loop.drain();
  EXPECT_TRUE(rig.wgcontrol.calls().empty());
  EXPECT_EQ(transport.streams.size(), 1u);
  EXPECT_EQ(rig.countLines("System resume"), 0u);
}

// The generation goes from 6 to 7 before sending, and the same 7 must appear in the arguments, in
// the service and in the log. The configured values must arrive unchanged, while lists are joined
// with commas and no blanks.
TEST_F(DesktopVpnServiceTest, HotApplySendsTheConfigurationInTheNativeKeyOrder) {
  runSsh();
  service->setTunnelGeneration(6);
  EXPECT_EQ(loop.run(service->hotApplySshConfig(9, true)), true);
  ASSERT_EQ(rig.wgcontrol.callCount("sshStart"), 1u);
  const uiengine::Value args = rig.wgcontrol.callsOf("sshStart")[0].arguments;
  EXPECT_EQ(keysOf(args), (std::vector<std::string>{"endpoint", "clientVirtualIp", "generation", "hostKey",
                                                     "serviceVirtualIp", "proxyCidrs", "dnsServers", "managerIps",
                                                     "mtu", "clientPrivateKey"}));
  EXPECT_EQ(text(args, "endpoint"), "198.51.100.4:22");
  EXPECT_EQ(text(args, "clientVirtualIp"), "10.8.0.7");
  EXPECT_EQ(integer(args, "generation"), 7);
  EXPECT_EQ(text(args, "hostKey"), "ssh-ed25519 AAAA host");
  EXPECT_EQ(text(args, "serviceVirtualIp"), "10.8.0.1");
  EXPECT_EQ(text(args, "proxyCidrs"), "10.8.0.0/16,192.168.50.0/24");
  EXPECT_EQ(text(args, "dnsServers"), "10.8.0.53,1.1.1.1");
  EXPECT_EQ(text(args, "managerIps"), "203.0.113.10");
  EXPECT_EQ(integer(args, "mtu"), 1280);
  const auto* key = args.map()->find("clientPrivateKey")->as<uiengine::Bytes>();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(std::string(key->begin(), key->end()), "ssh-key-pem");  // trimmed, raw bytes
  EXPECT_EQ(service->tunnelGeneration(), 7);
  EXPECT_TRUE(rig.logged("win.vpn.ssh|hot applied config token=9 changed=true generation=7 keySource=delivered"));
}

// A key of blanks only is empty after trimming and counts as not delivered. The entry is then left
// out of the map instead of being sent empty, and the log names the source as local. The
// generation is 1 because the service starts from 0.
TEST_F(DesktopVpnServiceTest, HotApplyWithoutADeliveredKeyLetsTheServiceUseItsOwn) {
  runSsh("  \t");
  EXPECT_EQ(loop.run(service->hotApplySshConfig(3, false)), true);
  const uiengine::Value args = rig.wgcontrol.callsOf("sshStart").at(0).arguments;
  EXPECT_FALSE(args.map()->contains("clientPrivateKey"));
  EXPECT_TRUE(rig.logged("win.vpn.ssh|hot applied config token=3 changed=false generation=1 keySource=local"));
}

// Takes away one requirement at a time: the allowed ranges, the endpoint, then the whole
// configuration. These checks come before the generation is raised, so it stays at 5 throughout
// and no sshStart is recorded.
TEST_F(DesktopVpnServiceTest, HotApplyAnswersFalseWithoutWhatItNeeds) {
  runSsh();
  service->setTunnelGeneration(5);
  rig.virtualNetwork->actualAllowedIPs = " , ";
  EXPECT_EQ(loop.run(service->hotApplySshConfig(1, true)), false);
  EXPECT_TRUE(rig.logged("win.vpn.ssh|actualAllowedIPs is empty"));
  EXPECT_EQ(service->tunnelGeneration(), 5);  // nothing was sent, nothing raised

  // Valid ranges are put back first, so that the next refusal can come only from the empty
  // endpoint.
  rig.virtualNetwork->actualAllowedIPs = "10.8.0.0/16";
  auto endpointless = sshConfig();
  endpointless.set_serviceendpoint("");
  service->setCurrentConfig(endpointless);
  EXPECT_EQ(loop.run(service->hotApplySshConfig(1, true)), false);
  service->setCurrentConfig(std::nullopt);
  EXPECT_EQ(loop.run(service->hotApplySshConfig(1, true)), false);
  EXPECT_EQ(rig.wgcontrol.callCount("sshStart"), 0u);
  EXPECT_EQ(service->tunnelGeneration(), 5);
}

// Once the checks pass, the generation is raised before the call and is not taken back on failure:
// two refused calls leave it at 1 and then 2. A number that was once sent is therefore not used
// again for another attempt.
TEST_F(DesktopVpnServiceTest, ARefusedHotApplyKeepsTheRaisedGenerationAndLogsWhy) {
  runSsh();
  service->beginAutomaticReconnect("test");
  // Queued replies are used up one per call, in this order: the first attempt meets a plain false,
  // the second a platform error.
  rig.wgcontrol.queueReply("sshStart", uiengine::Value(false));
  rig.wgcontrol.queueReply("sshStart", uiengine::PlatformError{"PIPE_ERROR", "service gone", {}});
  EXPECT_EQ(loop.run(service->hotApplySshConfig(1, true)), false);
  EXPECT_EQ(service->tunnelGeneration(), 1);
  EXPECT_EQ(loop.run(service->hotApplySshConfig(2, true)), false);
  EXPECT_EQ(service->tunnelGeneration(), 2);
  EXPECT_TRUE(rig.logged("win.vpn.ssh|hot apply rejected code=PIPE_ERROR msg=service gone"));
  rig.wgcontrol.unplug();
  EXPECT_EQ(loop.run(service->hotApplySshConfig(3, true)), false);
  // The error reply and the unplugged plug-in each log a rejection with a code. The plain false
  // has no code to show, so three failures make two lines.
  EXPECT_EQ(rig.countLines("hot apply rejected code="), 2u);
  EXPECT_EQ(rig.countLines("hot applied config"), 0u);
  EXPECT_TRUE(service->retrying());  // no success effect ran
  EXPECT_TRUE(portHealthResets.empty());
}

// Sets up what a success has to clear: the automatic reconnect, both teardown flags and an armed
// retry. The display must then leave reconnecting, and the port-health observation restarts once.
TEST_F(DesktopVpnServiceTest, ASuccessfulHotApplySettlesTheConnection) {
  runSsh();
  service->beginAutomaticReconnect("test");
  service->setTeardownFlags(true, true);
  bool retried = false;
  service->armTeardownRetry(10s, [&] { retried = true; });
  EXPECT_EQ(rig.controller->vpnDisplayState.value(), connection::VpnDisplayState::reconnecting);

  EXPECT_EQ(loop.run(service->hotApplySshConfig(4, true)), true);
  EXPECT_FALSE(service->retrying());
  EXPECT_FALSE(service->teardownInProgress());
  EXPECT_FALSE(service->teardownApplied());
  EXPECT_FALSE(service->teardownRetryArmed());
  EXPECT_TRUE(rig.logged("win.grpc.reconnect|cancel deferred tunnel teardown reason=teardown_state_reset"));
  EXPECT_NE(rig.controller->vpnDisplayState.value(), connection::VpnDisplayState::reconnecting);
  EXPECT_EQ(portHealthResets, std::vector<std::string>{"sshConfigHotApplied"});
  // Eleven seconds pass the retry's 10 s deadline, which shows that the timer itself was cancelled
  // and not just reported as unarmed.
  loop.advance(11s);
  EXPECT_FALSE(retried);

  // Not connected yet: the observation is not resumed.
  service->updateLifecycle(VpnTunnelState::connecting);
  EXPECT_EQ(loop.run(service->hotApplySshConfig(5, true)), true);
  EXPECT_EQ(portHealthResets.size(), 1u);
}

// Each row disturbs a single condition of a session that was stable a moment before, and both
// predicates must turn false. A new kind of pending work in the state machine needs its own row
// here.
TEST_F(DesktopVpnServiceTest, AStableSessionNeedsNothingInFlight) {
  struct Case {
    const char* name;
    std::function<void(yarv::DesktopVpnService&)> disturb;
  } cases[] = {
      {"user disconnect", [](auto& s) { s.updateIntent(UserIntent::userDisconnect); }},
      {"stream reconnect", [](auto& s) { s.onGrpcStreamReconnecting("down"); }},
      {"teardown running", [](auto& s) { s.setTeardownFlags(true, false); }},
      {"teardown applied", [](auto& s) { s.setTeardownFlags(false, true); }},
      {"configuration awaited", [](auto& s) { s.state().awaitingGrpcConfig = true; }},
      {"configuration queued", [](auto& s) { s.state().pendingGrpcConfig = yarv::PendingGrpcConfig{}; }},
      {"drain scheduled", [](auto& s) { s.setDrainScheduled(true); }},
      {"stop pending", [](auto& s) { s.setPendingStops(1); }},
      {"start pending", [](auto& s) { s.state().pendingStartToken = 3; }},
      {"start running", [](auto& s) { s.state().startInProgress = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig and service for each row keep an earlier disturbance from hiding what the current
    // one does.
    testsupport::VpnRig fresh;
    yarv::DesktopVpnServiceDeps deps;
    deps.machine.controller = fresh.controller;
    deps.machine.network = fresh.virtualNetwork;
    deps.machine.plugin = &fresh.plugin;
    deps.machine.log = fresh.log;
    yarv::DesktopVpnService s(std::move(deps));
    s.updateIntent(UserIntent::userConnect);
    s.updateLifecycle(VpnTunnelState::connected);
    // These are preconditions: without them, a service that was never stable would pass the checks
    // after the disturbance.
    ASSERT_TRUE(s.hasStablePortHealthSession());
    ASSERT_TRUE(s.canResumePortHealthReporting());
    c.disturb(s);
    EXPECT_FALSE(s.hasStablePortHealthSession());
    EXPECT_FALSE(s.canResumePortHealthReporting());
  }
  // Stable but not connected: no port-health resume.
  service->updateLifecycle(VpnTunnelState::connecting);
  // The stable-session rule does not look at the lifecycle, while resuming port-health reports
  // also requires a connected tunnel. This is where the two predicates part.
  EXPECT_TRUE(service->hasStablePortHealthSession());
  EXPECT_FALSE(service->canResumePortHealthReporting());
}

// The predicate that initService() installs hides the toast in the three states where the tunnel
// is in transit: connecting, disconnecting and reconnecting. Settled states let it through,
// unhealthy included.
TEST_F(DesktopVpnServiceTest, InitStartsTheSweepAndHidesTheNetworkToastWhileTheTunnelChanges) {
  service->initService();
  EXPECT_EQ(sweeps, 1);
  using connection::VpnDisplayState;
  const std::pair<VpnDisplayState, bool> table[] = {
      {VpnDisplayState::idle, false},         {VpnDisplayState::connecting, true},
      {VpnDisplayState::connected, false},    {VpnDisplayState::disconnecting, true},
      {VpnDisplayState::disconnected, false}, {VpnDisplayState::reconnecting, true},
      {VpnDisplayState::unhealthy, false},
  };
  for (const auto& [state, hidden] : table) {
    SCOPED_TRACE(connection::vpnDisplayStateText(state));
    rig.controller->vpnDisplayState.set(state);
    // The reset has to come before initService(): it drops what the previous row left behind, and
    // the predicate is then installed again.
    neterrors::ErrorToasts::reset();
    service->initService();
    // The call answers whether the toast was shown, so its negation is compared with the hidden
    // column.
    EXPECT_EQ(!neterrors::ErrorToasts::maybeShowCheckNetworkToast({}), hidden);
  }
}

// A retry that fired is no longer armed, so a cancel after it finds nothing and logs nothing. A
// cancel line in the log therefore means that a timer was really pending.
TEST_F(DesktopVpnServiceTest, ADeferredTeardownRetryFiresOnceUnlessCancelled) {
  int retries = 0;
  service->armTeardownRetry(10s, [&] { ++retries; });
  loop.advance(10s);
  EXPECT_EQ(retries, 1);
  EXPECT_FALSE(service->teardownRetryArmed());
  service->cancelGrpcReconnectTeardownRetry("none armed");
  EXPECT_EQ(rig.countLines("cancel deferred tunnel teardown"), 0u);

  service->armTeardownRetry(1s, [&] { ++retries; });
  // With false the teardown flags are reset but the timer keeps running; it takes the explicit
  // cancel below to stop it. The 2 s that follow pass its 1 s deadline without a second retry.
  service->resetGrpcReconnectTeardown(false);  // flags only
  EXPECT_TRUE(service->teardownRetryArmed());
  service->cancelGrpcReconnectTeardownRetry("test");
  EXPECT_TRUE(rig.logged("win.grpc.reconnect|cancel deferred tunnel teardown reason=test"));
  loop.advance(2s);
  EXPECT_EQ(retries, 1);
}

// The facade exists from the start, so the missing first report comes from the provider and not
// from a missing channel. For SSH a failing plug-in ends in a log line: the report is a side
// message, and its failure must not reach the caller.
TEST_F(DesktopVpnServiceTest, StreamStateReportsOnlyForSshAndSwallowFailures) {
  service->ensureConnectionFacade();
  loop.run(service->reportSshStreamState("connected"));
  EXPECT_TRUE(rig.wgcontrol.calls().empty());  // WireGuard gets no report

  runSsh();
  rig.wgcontrol.setReply("sshStreamState", uiengine::PlatformError{"PIPE_ERROR", "gone", {}});
  loop.run(service->reportSshStreamState("connected"));
  EXPECT_EQ(rig.wgcontrol.callCount("sshStreamState"), 1u);
  EXPECT_TRUE(rig.logged("win.vpn.ssh|streamState forward skipped: PIPE_ERROR: gone"));
}

// The event bus is one per process, and the monitor is what carries its events to the service, so
// it must exist before they are fired. Each event is followed by a drain, because its effect is
// checked only after queued work has run.
TEST_F(DesktopVpnServiceTest, TheStageWatcherFollowsThePortHealthEventsForItsWholeLife) {
  runSsh();
  yarv::DesktopVpnStageMonitor monitor(rig.log, &rig.plugin, service);
  using connection::VpnDisplayState;
  rig.controller->vpnDisplayState.set(VpnDisplayState::connected);

  appbase::AppEventBus::instance().fire(appbase::ConnectionUnhealthyEvent{});
  loop.drain();
  EXPECT_TRUE(service->unhealthy());
  EXPECT_EQ(rig.controller->vpnDisplayState.value(), VpnDisplayState::unhealthy);

  appbase::AppEventBus::instance().fire(appbase::ConnectionHealthyEvent{});
  loop.drain();
  EXPECT_FALSE(service->unhealthy());
  EXPECT_EQ(rig.controller->vpnDisplayState.value(), VpnDisplayState::connected);

  // Native stages reach the service as lifecycles; ignored codes do not.
  loop.run(monitor.handleStageChanged(yarv::VpnStage::disconnected));
  EXPECT_EQ(service->lifecycle(), VpnTunnelState::disconnected);
  EXPECT_TRUE(rig.logged("WindowsVPNMonitor|[WindowsVPNMonitor] disconnected, lifecycle updated"));
}

}  // namespace
