// One table of tunnel scenarios: each row brings the orchestrator into a
// situation (setup), does one thing (act), and compares the state events, the
// engine calls and the log lines that the act alone produced.
#include <gtest/gtest.h>

#include <optional>

#include "tests/tunnel_service/orchestrator/orchestrator_harness.h"

namespace tunnelsvc::testing {
namespace {

using H = OrchestratorHarness;
using Lines = std::vector<std::string>;

const std::string kSshStart = "ssh.start orbelan_client mtu=1280";
const std::string kMonSet = "mon.set 20817";  // the fake SSH adapter's interface index
const std::string kWgStart = "wg.start orbelan_client";
const std::string kWgMonSet = "mon.set 22359";  // the fake WireGuard adapter's interface index

void sshUp(H& h, std::uint64_t generation = 1) {
  ASSERT_TRUE(h.orch->applyOnlineConfig(sshConfig(), generation));
  h.flush();
  h.ssh().fireConnected();
  h.flush();
  ASSERT_EQ(h.orch->state(), "connected");
}

void wgUp(H& h, std::uint64_t generation = 1) {
  ASSERT_TRUE(h.orch->applyWireGuardConfig(wgConfig(), generation));
  h.flush();
  ASSERT_EQ(h.orch->state(), "connected");
}

void applySsh(H& h, const OnlineTunnelConfig& config, std::uint64_t generation) {
  std::string error;
  ASSERT_TRUE(h.orch->applyOnlineConfig(config, generation, &error)) << error;
  h.flush();
}

void applyWg(H& h, const WireGuardTunnelConfig& config, std::uint64_t generation) {
  ASSERT_TRUE(h.orch->applyWireGuardConfig(config, generation));
  h.flush();
}

// An engine failure that has been handled and whose retry the timer now waits out.
void failAndArmRetry(H& h, const std::string& reason) {
  const std::size_t waitsBefore = h.clock->delays().size();
  h.ssh().fireFailure(reason);
  h.flush();
  ASSERT_TRUE(h.clock->waitForDelays(waitsBefore + 1));
}

struct Scenario {
  const char* name;
  std::function<void(H&)> setup;
  std::function<void(H&)> act;
  std::optional<Lines> events;  // exact, in order; unset = not compared
  std::optional<Lines> calls;   // exact engine and monitor calls, in order
  Lines logs;                   // must appear in this order (others may lie between)
  std::function<void(H&)> check;
};

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table = {
      // Generations and stream reports.
      {.name = "first ssh apply rebuilds and waits for the handshake",
       .act = [](H& h) {
         applySsh(h, sshConfig(), 1);
         h.ssh().fireConnected();
         h.flush();
       },
       .events = Lines{"connecting@1", "connected@1"},
       .calls = Lines{"ssh.stop", kSshStart, kMonSet},
       .logs = {"orchestrator: rebuild tunnel", "orchestrator: data plane up, awaiting ssh handshake"},
       .check = [](H& h) {
         EXPECT_EQ(h.ssh().lastHost, "203.0.113.5");
         EXPECT_FALSE(h.orch->needsRestart());
       }},
      {.name = "of two queued applies only the newest acts",
       .act = [](H& h) {
         h.hold();
         ASSERT_TRUE(h.orch->applyOnlineConfig(sshConfig(), 7));
         ASSERT_TRUE(h.orch->applyOnlineConfig(sshConfigWith([](auto& c) { c.hostKey = "other"; }), 8));
         h.release();
         h.flush();
       },
       .events = Lines{"connecting@8"},
       .calls = Lines{"ssh.stop", kSshStart, kMonSet},
       .logs = {"orchestrator: skip superseded apply gen=7 current=8", "orchestrator: rebuild tunnel"}},
      {.name = "an older task's event carries the newest accepted generation",
       .act = [](H& h) {
         h.wg().duringStart = [&h] { h.orch->applyWireGuardConfig(wgConfig(), 8); };
         applyWg(h, wgConfig(), 7);
         h.flush();
       },
       .events = Lines{"connecting@7", "connected@8"},
       .calls = Lines{"wg.stop", kWgStart, kWgMonSet, "wg.followPath", "wg.followPath"},
       .logs = {"orchestrator: wg cold start", "orchestrator: wg config unchanged, keep tunnel"}},
      {.name = "a stream report of an older generation is dropped",
       .setup = [](H& h) { sshUp(h, 3); },
       .act = [](H& h) { h.orch->reportStreamState("disconnected", 0); },
       .events = Lines{},
       .calls = Lines{},
       .logs = {"orchestrator: drop stale streamState=disconnected generation=0"},
       .check = [](H& h) { EXPECT_FALSE(h.orch->needsRestart()); }},
      {.name = "a connected stream report changes nothing and logs nothing",
       .setup = [](H& h) { sshUp(h, 3); },
       .act = [](H& h) { h.orch->reportStreamState("connected", 3); },
       .events = Lines{},
       .calls = Lines{},
       .check = [](H& h) {
         EXPECT_TRUE(h.logs().empty());
         EXPECT_FALSE(h.orch->needsRestart());
       }},
      {.name = "the same state again with an error keeps the error but sends nothing",
       .setup = [](H& h) {
         h.ssh().startResult = false;
         applySsh(h, sshConfig(), 1);
         ASSERT_EQ(h.orch->lastError(), "tunnelStartFailed");
       },
       .act = [](H& h) {
         h.ssh().fireFailure("ssh: auth failed");
         h.flush();
       },
       .events = Lines{},
       .calls = Lines{},
       .logs = {"orchestrator: engine failure error=ssh: auth failed"},
       .check = [](H& h) {
         EXPECT_EQ(h.orch->lastError(), "ssh: auth failed");
         // No configuration is in force after a failed start: nothing retries.
         EXPECT_FALSE(h.loggedPrefix("orchestrator: schedule session retry"));
       }},
      {.name = "a failure, its retry and the handshake; the error outlives the recovery",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) {
         failAndArmRetry(h, "ssh: channel closed");
         h.clock->advance(2000);
         ASSERT_TRUE(h.waitForLog("orchestrator: retry ssh session"));
         h.flush();
         h.ssh().fireConnected();
         h.flush();
       },
       .events = Lines{"failed:ssh: channel closed@1", "reconnecting@1", "connected@1"},
       .calls = Lines{"ssh.restart"},
       .logs = {"orchestrator: engine failure error=ssh: channel closed",
                "orchestrator: schedule session retry #1 in 2000ms", "orchestrator: retry ssh session"},
       .check = [](H& h) {
         EXPECT_EQ(h.orch->lastError(), "ssh: channel closed");
         EXPECT_FALSE(h.orch->needsRestart());
       }},

      // An adapter deleted under the running tunnel: a new session on it would
      // report "connected" while nothing enters the tunnel.
      {.name = "a lost adapter is rebuilt by the retry and the handshake connects it",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) {
         h.ssh().adapterLost = true;
         failAndArmRetry(h, "ssh adapter receive failed");
         h.clock->advance(2000);
         ASSERT_TRUE(h.waitForLog("orchestrator: retry ssh tunnel, adapter lost, rebuild"));
         h.flush();
         h.ssh().fireConnected();
         h.flush();
       },
       .events = Lines{"failed:ssh adapter receive failed@1", "reconnecting@1", "connected@1"},
       .calls = Lines{"ssh.stop", kSshStart, kMonSet},
       .logs = {"orchestrator: schedule session retry #1 in 2000ms",
                "orchestrator: retry ssh tunnel, adapter lost, rebuild",
                "orchestrator: data plane up, awaiting ssh handshake"},
       .check = [](H& h) { EXPECT_FALSE(h.logged("orchestrator: retry ssh session")); }},
      {.name = "a failed rebuild in the retry keeps the config in force and retries again",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) {
         h.ssh().adapterLost = true;
         failAndArmRetry(h, "ssh adapter receive failed");
         h.ssh().startResult = false;
         h.clock->advance(2000);
         ASSERT_TRUE(h.waitForLog("orchestrator: ssh tunnel rebuild failed"));
         h.flush();
       },
       .events = Lines{"failed:ssh adapter receive failed@1", "reconnecting@1", "failed:sessionRetryFailed@1"},
       .calls = Lines{"ssh.stop", kSshStart},
       .logs = {"orchestrator: schedule session retry #1 in 2000ms",
                "orchestrator: retry ssh tunnel, adapter lost, rebuild",
                "orchestrator: schedule session retry #2 in 4000ms"}},
      {.name = "a connected report on a lost adapter fails even when its failure looked stale",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) {
         // The adapter goes while a path change restarts the session: its
         // failure carries the replaced session's epoch.
         h.ssh().duringRestart = [&h] {
           h.ssh().adapterLost = true;
           h.ssh().fireFailure("ssh adapter receive failed");
         };
         h.monitor().fireChange("if=3 gw=192.168.1.1 mtu=1500");
         h.flush();
         h.ssh().fireConnected();
         h.flush();
       },
       .events = Lines{"reconnecting@1", "failed:adapterLost@1"},
       .calls = Lines{"wg.followPath", "wg.refreshMtu", "ssh.restart"},
       .logs = {"orchestrator: skip stale engine failure error=ssh adapter receive failed",
                "orchestrator: connected event without a usable adapter",
                "orchestrator: schedule session retry #1 in 2000ms"},
       .check = [](H& h) {
         EXPECT_EQ(h.orch->state(), "failed");
         EXPECT_TRUE(h.orch->needsRestart());
       }},
      {.name = "an apply over a lost adapter rebuilds the tunnel",
       .setup = [](H& h) {
         sshUp(h);
         h.ssh().adapterLost = true;
       },
       .act = [](H& h) { applySsh(h, sshConfig(), 2); },
       .events = Lines{"connecting@2"},
       .calls = Lines{"ssh.stop", kSshStart, kMonSet},
       .logs = {"orchestrator: rebuild tunnel"}},

      // The SSH apply decision, end to end.
      {.name = "same ssh config again keeps the tunnel",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) { applySsh(h, sshConfig(), 2); },
       .events = Lines{},
       .calls = Lines{},
       .logs = {"orchestrator: config unchanged, keep tunnel"},
       .check = [](H& h) { EXPECT_EQ(h.orch->generation(), 2u); }},
      {.name = "same ssh config after a stream drop restarts the session",
       .setup = [](H& h) {
         sshUp(h);
         h.orch->reportStreamState("disconnected", 1);
         ASSERT_TRUE(h.orch->needsRestart());
       },
       .act = [](H& h) { applySsh(h, sshConfig(), 2); },
       .events = Lines{"reconnecting@2"},
       .calls = Lines{"ssh.restart", kMonSet},
       .logs = {"orchestrator: restart SSH session, keep adapter",
                "orchestrator: data plane up, awaiting ssh handshake"},
       .check = [](H& h) { EXPECT_FALSE(h.orch->needsRestart()); }},
      {.name = "a config differing only in manager addresses keeps the session and refreshes the manager bypasses",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) {
         applySsh(h, sshConfigWith([](auto& c) { c.managerIps = "198.51.100.9"; }), 2);
         h.monitor().fireChange("if=3 gw=192.168.1.1 mtu=1500");
         h.flush();
       },
       .events = Lines{"reconnecting@2"},
       .calls = Lines{"ssh.updateManagers", "wg.followPath", "wg.refreshMtu", "ssh.restart"},
       .logs = {"orchestrator: config unchanged, keep tunnel",
                "orchestrator: physical path changed, restart ssh session"},
       .check = [](H& h) { EXPECT_EQ(h.ssh().lastManagerIps, "198.51.100.9;"); }},
      {.name = "only the host key changed: session restart on the kept adapter",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) { applySsh(h, sshConfigWith([](auto& c) { c.hostKey = "ssh-ed25519 AAAAhostkey2"; }), 2); },
       .events = Lines{"reconnecting@2"},
       .calls = Lines{"ssh.restart", kMonSet},
       .logs = {"orchestrator: restart SSH session, keep adapter"}},
      {.name = "only the DNS servers changed: network reapplied, state kept",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) { applySsh(h, sshConfigWith([](auto& c) { c.dnsServers = "10.8.0.54"; }), 2); },
       .events = Lines{},
       .calls = Lines{"ssh.reapply", kMonSet},
       .logs = {"orchestrator: reapply SSH network, keep adapter",
                "orchestrator: data plane up, awaiting ssh handshake"},
       .check = [](H& h) { EXPECT_EQ(h.orch->state(), "connected"); }},
      {.name = "DNS servers and endpoint changed: reapply, then session restart",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) {
         applySsh(h, sshConfigWith([](auto& c) {
                    c.dnsServers = "10.8.0.54";
                    c.endpoint = "203.0.113.6";
                  }),
                  2);
       },
       .events = Lines{"reconnecting@2"},
       .calls = Lines{"ssh.reapply", kMonSet, "ssh.restart"},
       .logs = {"orchestrator: reapply SSH network, keep adapter",
                "orchestrator: data plane up, awaiting ssh handshake"},
       .check = [](H& h) { EXPECT_EQ(h.ssh().lastHost, "203.0.113.6"); }},
      {.name = "the same proxy networks in another order are a network change",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) { applySsh(h, sshConfigWith([](auto& c) { c.proxyCidrs = "10.9.0.0/16,10.8.0.0/16"; }), 2); },
       .events = Lines{},
       .calls = Lines{"ssh.reapply", kMonSet}},
      {.name = "a config in force whose engine holds no adapter is rebuilt",
       .setup = [](H& h) {
         sshUp(h);
         h.ssh().running = false;
       },
       .act = [](H& h) { applySsh(h, sshConfig(), 2); },
       .events = Lines{"connecting@2"},
       .calls = Lines{"ssh.stop", kSshStart, kMonSet},
       .logs = {"orchestrator: rebuild tunnel"}},
      {.name = "a stream drop during an apply keeps needsRestart",
       .act = [](H& h) {
         h.ssh().duringStart = [&h] { h.orch->reportStreamState("disconnected", 1); };
         applySsh(h, sshConfig(), 1);
       },
       .events = Lines{"connecting@1"},
       .logs = {"orchestrator: stream disconnected -> needsRestart",
                "orchestrator: keep needsRestart, stream dropped again during apply",
                "orchestrator: data plane up, awaiting ssh handshake"},
       .check = [](H& h) { EXPECT_TRUE(h.orch->needsRestart()); }},
      {.name = "a failed network reapply falls back to a rebuild",
       .setup = [](H& h) {
         sshUp(h);
         h.ssh().reapplyResult = false;
       },
       .act = [](H& h) { applySsh(h, sshConfigWith([](auto& c) { c.dnsServers = "10.8.0.54"; }), 2); },
       .events = Lines{"connecting@2"},
       .calls = Lines{"ssh.reapply", "ssh.stop", kSshStart, kMonSet},
       .logs = {"orchestrator: network reapply failed, rebuild latest config",
                "orchestrator: data plane up, awaiting ssh handshake"}},
      {.name = "a failed reapply and a failed rebuild drop the config",
       .setup = [](H& h) {
         sshUp(h);
         h.ssh().reapplyResult = false;
         h.ssh().startResult = false;
       },
       .act = [](H& h) {
         applySsh(h, sshConfigWith([](auto& c) { c.dnsServers = "10.8.0.54"; }), 2);
         h.ssh().fireConnected();
         h.flush();
       },
       .events = Lines{"connecting@2", "failed:networkReapplyFallbackFailed@2"},
       .calls = Lines{"ssh.reapply", "ssh.stop", kSshStart, "mon.clear"},
       .logs = {"orchestrator: network reapply failed, rebuild latest config",
                "orchestrator: connected event without active config"},
       .check = [](H& h) { EXPECT_FALSE(h.loggedPrefix("orchestrator: schedule session retry")); }},
      {.name = "a failed rebuild: tunnelStartFailed and no retry",
       .act = [](H& h) {
         h.ssh().startResult = false;
         applySsh(h, sshConfig(), 1);
       },
       .events = Lines{"connecting@1", "failed:tunnelStartFailed@1"},
       .calls = Lines{"ssh.stop", kSshStart, "mon.clear"},
       .check = [](H& h) { EXPECT_FALSE(h.loggedPrefix("orchestrator: schedule session retry")); }},
      {.name = "a failed session restart keeps the config, sets needsRestart and retries",
       .setup = [](H& h) {
         sshUp(h);
         h.ssh().restartResult = false;
       },
       .act = [](H& h) { applySsh(h, sshConfigWith([](auto& c) { c.hostKey = "other"; }), 2); },
       .events = Lines{"reconnecting@2", "failed:sessionRestartFailed@2"},
       .calls = Lines{"ssh.restart"},
       .logs = {"orchestrator: session restart failed, keep adapter",
                "orchestrator: schedule session retry #1 in 2000ms"},
       .check = [](H& h) { EXPECT_TRUE(h.orch->needsRestart()); }},
      {.name = "a failed restart after a network reapply keeps the config and retries",
       .setup = [](H& h) {
         sshUp(h);
         h.ssh().restartResult = false;
       },
       .act = [](H& h) {
         applySsh(h, sshConfigWith([](auto& c) {
                    c.dnsServers = "10.8.0.54";
                    c.hostKey = "other";
                  }),
                  2);
       },
       .events = Lines{"reconnecting@2", "failed:sessionRestartAfterNetworkReapplyFailed@2"},
       .calls = Lines{"ssh.reapply", kMonSet, "ssh.restart"},
       .logs = {"orchestrator: session restart after network reapply failed, keep adapter",
                "orchestrator: schedule session retry #1 in 2000ms"},
       .check = [](H& h) { EXPECT_TRUE(h.orch->needsRestart()); }},

      // WireGuard applies.
      {.name = "first wireguard apply connects within one task",
       .act = [](H& h) { applyWg(h, wgConfig(), 1); },
       .events = Lines{"connecting@1", "connected@1"},
       .calls = Lines{"wg.stop", kWgStart, kWgMonSet, "wg.followPath"},
       .logs = {"orchestrator: wg cold start"}},
      {.name = "unchanged wireguard config keeps the tunnel and checks its bypass routes",
       .setup = [](H& h) { wgUp(h); },
       .act = [](H& h) { applyWg(h, wgConfig(), 2); },
       .events = Lines{},
       .calls = Lines{"wg.followPath"},
       .logs = {"orchestrator: wg config unchanged, keep tunnel"}},
      {.name = "new manager addresses are a hot driver update",
       .setup = [](H& h) { wgUp(h); },
       .act = [](H& h) { applyWg(h, wgConfigWith([](auto& c) { c.managerIps = {{198, 51, 100, 7}}; }), 2); },
       .events = Lines{},
       .calls = Lines{"wg.driverUpdate"},
       .logs = {"orchestrator: wg hotDriver applied"}},
      {.name = "new DNS servers are a hot network update",
       .setup = [](H& h) { wgUp(h); },
       .act = [](H& h) { applyWg(h, wgConfigWith([](auto& c) { c.dnsServers = {{10, 0, 0, 54}}; }), 2); },
       .events = Lines{},
       .calls = Lines{"wg.networkUpdate"},
       .logs = {"orchestrator: wg hotNetwork applied"}},
      {.name = "a failed hot update falls back to a cold start with the same config",
       .setup = [](H& h) {
         wgUp(h);
         h.wg().updateResult = false;
         h.wg().updateError = "wgapi: set config failed";
       },
       .act = [](H& h) { applyWg(h, wgConfigWith([](auto& c) { c.dnsServers = {{10, 0, 0, 54}}; }), 2); },
       .events = Lines{"connecting@2", "connected@2"},
       .calls = Lines{"wg.networkUpdate", "wg.stop", "wg.stop", kWgStart, kWgMonSet, "wg.followPath"},
       .logs = {"orchestrator: wg hotNetwork failed (wgapi: set config failed), rebuilding with the latest config",
                "orchestrator: wg cold start"}},
      {.name = "an adapter that is not up takes a cold start",
       .setup = [](H& h) {
         wgUp(h);
         h.wg().adapterUp = false;
       },
       .act = [](H& h) { applyWg(h, wgConfig(), 2); },
       .events = Lines{"connecting@2", "connected@2"},
       .calls = Lines{"wg.stop", kWgStart, kWgMonSet, "wg.followPath"}},
      {.name = "a cold start failing without a text reports tunnelStartFailed",
       .act = [](H& h) {
         h.wg().startResult = false;
         applyWg(h, wgConfig(), 1);
       },
       .events = Lines{"connecting@1", "failed:tunnelStartFailed@1"},
       .calls = Lines{"wg.stop", kWgStart},
       .logs = {"orchestrator: wg start failed: "}},
      {.name = "a cold start failing with a text reports that text",
       .act = [](H& h) {
         h.wg().startResult = false;
         h.wg().startError = "wgengine: adapter create failed";
         applyWg(h, wgConfig(), 1);
       },
       .events = Lines{"connecting@1", "failed:wgengine: adapter create failed@1"},
       .logs = {"orchestrator: wg start failed: wgengine: adapter create failed"},
       .check = [](H& h) { EXPECT_EQ(h.orch->lastError(), "wgengine: adapter create failed"); }},
      {.name = "ssh to wireguard: the cold start stops ssh and ends its recovery",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) {
         applyWg(h, wgConfig(), 2);
         h.ssh().fireConnected();
         h.flush();
       },
       .events = Lines{"connecting@2", "connected@2"},
       .calls = Lines{"ssh.stop", "wg.stop", kWgStart, kWgMonSet, "wg.followPath"},
       .logs = {"orchestrator: wg cold start", "orchestrator: connected event without active config"}},
      {.name = "a wireguard cold start also drops a kept ssh config whose engine is down",
       .setup = [](H& h) {
         sshUp(h);
         h.ssh().running = false;
       },
       .act = [](H& h) {
         applyWg(h, wgConfig(), 2);
         h.monitor().fireChange("if=3 gw=192.168.1.1 mtu=1500");
         h.ssh().fireConnected();
         h.flush();
       },
       .events = Lines{"connecting@2", "connected@2"},
       .calls = Lines{"wg.stop", kWgStart, kWgMonSet, "wg.followPath", "wg.followPath", "wg.refreshMtu"},
       .logs = {"orchestrator: wg cold start", "orchestrator: connected event without active config"}},
      {.name = "wireguard to ssh: the rebuild stops wireguard first",
       .setup = [](H& h) { wgUp(h); },
       .act = [](H& h) { applySsh(h, sshConfig(), 2); },
       .events = Lines{"connecting@2"},
       .calls = Lines{"wg.stop", "ssh.stop", kSshStart, kMonSet}},

      // Stops.
      {.name = "stop for reconnect stops the ssh engine and keeps the service",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) {
         h.orch->requestStop("reconnect");
         h.flush();
       },
       .events = Lines{"stopping@1", "stopped@1"},
       .calls = Lines{"ssh.stop", "wg.stop", "mon.clear"},
       .logs = {"orchestrator: stopped reason=reconnect"},
       .check = [](H& h) { EXPECT_EQ(h.shutdownRequests, 0); }},
      {.name = "stop by the user shuts the engine down and ends the service",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) {
         h.orch->requestStop("user");
         h.flush();
       },
       .events = Lines{"stopping@1", "stopped@1"},
       .calls = Lines{"ssh.shutdown", "wg.stop", "mon.clear"},
       .logs = {"orchestrator: stopped reason=user", "orchestrator: idle after user stop, shutting down service"},
       .check = [](H& h) { EXPECT_EQ(h.shutdownRequests, 1); }},
      {.name = "a client gone ends the service too",
       .setup = [](H& h) { wgUp(h); },
       .act = [](H& h) {
         h.orch->requestStop("clientGone");
         h.flush();
       },
       .events = Lines{"stopping@1", "stopped@1"},
       .calls = Lines{"ssh.shutdown", "wg.stop", "mon.clear"},
       .logs = {"orchestrator: stopped reason=clientGone",
                "orchestrator: idle after user stop, shutting down service"},
       .check = [](H& h) { EXPECT_EQ(h.shutdownRequests, 1); }},
      {.name = "stop for ipc leaves the service idle and clears needsRestart",
       .setup = [](H& h) {
         sshUp(h);
         h.orch->reportStreamState("disconnected", 1);
       },
       .act = [](H& h) {
         h.orch->requestStop("ipc");
         h.flush();
       },
       .events = Lines{"stopping@1", "stopped@1"},
       .calls = Lines{"ssh.shutdown", "wg.stop", "mon.clear"},
       .check = [](H& h) {
         EXPECT_EQ(h.shutdownRequests, 0);
         EXPECT_FALSE(h.orch->needsRestart());
         EXPECT_FALSE(h.logged("orchestrator: idle after user stop, shutting down service"));
       }},
      {.name = "a stop requested while an apply runs comes after it",
       .act = [](H& h) {
         h.ssh().duringStart = [&h] { h.orch->requestStop("ipc"); };
         applySsh(h, sshConfig(), 1);
         h.flush();
       },
       .events = Lines{"connecting@1", "stopping@1", "stopped@1"},
       .calls = Lines{"ssh.stop", kSshStart, kMonSet, "ssh.shutdown", "wg.stop", "mon.clear"}},
      {.name = "a connected report after a stop changes nothing",
       .setup = [](H& h) {
         sshUp(h);
         h.orch->requestStop("ipc");
         h.flush();
       },
       .act = [](H& h) {
         h.ssh().fireConnected();
         h.flush();
       },
       .events = Lines{},
       .calls = Lines{},
       .logs = {"orchestrator: connected event without active config"}},

      // Engine failures and path changes.
      {.name = "an engine failure of a replaced session is skipped but keeps needsRestart",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) {
         h.ssh().duringRestart = [&h] { h.ssh().fireFailure("old session reset"); };
         h.monitor().fireChange("if=3 gw=192.168.1.1 mtu=1500");
         h.flush();
       },
       .events = Lines{"reconnecting@1"},
       .calls = Lines{"wg.followPath", "wg.refreshMtu", "ssh.restart"},
       .logs = {"orchestrator: physical path changed, restart ssh session",
                "orchestrator: engine failure error=old session reset",
                "orchestrator: skip stale engine failure error=old session reset"},
       .check = [](H& h) {
         EXPECT_TRUE(h.orch->needsRestart());
         EXPECT_EQ(h.orch->state(), "reconnecting");
       }},
      {.name = "an engine failure with a config in force fails and schedules a retry",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) {
         h.ssh().fireFailure("ssh: channel closed");
         h.flush();
       },
       .events = Lines{"failed:ssh: channel closed@1"},
       .calls = Lines{},
       .logs = {"orchestrator: engine failure error=ssh: channel closed",
                "orchestrator: schedule session retry #1 in 2000ms"},
       .check = [](H& h) { EXPECT_TRUE(h.orch->needsRestart()); }},
      {.name = "a path change under wireguard moves the bypass routes and refreshes the MTU",
       .setup = [](H& h) { wgUp(h); },
       .act = [](H& h) {
         h.monitor().fireChange("if=3 gw=192.168.1.1 mtu=1500");
         h.flush();
       },
       .events = Lines{},
       .calls = Lines{"wg.followPath", "wg.refreshMtu"}},
      {.name = "a path event from before the adapter hand-over is stale",
       .setup = [](H& h) { sshUp(h); },
       .act = [](H& h) {
         h.monitor().fireChangeAt("if=3 gw=192.168.1.1 mtu=1500", 0);
         h.flush();
       },
       .events = Lines{},
       .calls = Lines{},
       .logs = {"orchestrator: skip stale physical path event"}},
      {.name = "a failed restart after a path change sets needsRestart and retries",
       .setup = [](H& h) {
         sshUp(h);
         h.ssh().restartResult = false;
       },
       .act = [](H& h) {
         h.monitor().fireChange("if=3 gw=192.168.1.1 mtu=1500");
         h.flush();
       },
       .events = Lines{"reconnecting@1", "failed:physicalPathRestartFailed@1"},
       .calls = Lines{"wg.followPath", "wg.refreshMtu", "ssh.restart"},
       .logs = {"orchestrator: physical path changed, restart ssh session",
                "orchestrator: schedule session retry #1 in 2000ms"},
       .check = [](H& h) { EXPECT_TRUE(h.orch->needsRestart()); }},
      {.name = "a retry superseded by a later request ends without a log",
       .setup = [](H& h) {
         sshUp(h);
         failAndArmRetry(h, "ssh: channel closed");
       },
       .act = [](H& h) {
         h.hold();
         h.clock->advance(2000);
         std::this_thread::sleep_for(std::chrono::milliseconds(30));
         h.orch->requestStop("reconnect");
         h.release();
         h.flush();
       },
       .events = Lines{"stopping@1", "stopped@1"},
       .calls = Lines{"ssh.stop", "wg.stop", "mon.clear"},
       .check = [](H& h) { EXPECT_FALSE(h.logged("orchestrator: retry ssh session")); }},
  };
  return table;
}

class OrchestratorScenario : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OrchestratorScenario, Runs) {
  const Scenario& s = scenarios()[GetParam()];
  SCOPED_TRACE(s.name);
  OrchestratorHarness h;
  ASSERT_TRUE(h.started);
  if (s.setup) s.setup(h);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  h.flush();
  h.clearRecords();

  s.act(h);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  h.flush();

  if (s.events) EXPECT_EQ(h.events(), *s.events);
  if (s.calls) EXPECT_EQ(h.calls(), *s.calls);
  const Lines logs = h.logs();
  std::size_t at = 0;
  for (const auto& expected : s.logs) {
    while (at < logs.size() && logs[at] != expected) ++at;
    EXPECT_LT(at, logs.size()) << "missing or out of order: \"" << expected << "\"\nlog:\n"
                               << ::testing::PrintToString(logs);
    if (at < logs.size()) ++at;
  }
  if (s.check) s.check(h);
}

std::string scenarioName(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  for (const char c : std::string(scenarios()[info.param].name)) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, OrchestratorScenario, ::testing::Range<std::size_t>(0, scenarios().size()),
                         scenarioName);

}  // namespace
}  // namespace tunnelsvc::testing
