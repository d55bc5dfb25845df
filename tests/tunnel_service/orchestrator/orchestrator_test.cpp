// Requests, the retry timer, shutdown and the queries; the tunnel scenarios
// are in orchestrator_scenarios_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "tests/tunnel_service/orchestrator/orchestrator_harness.h"
#include "tunnel_service/orchestrator/ssh_apply_decision.h"

namespace tunnelsvc::testing {
namespace {

TEST(OrchestratorRequests, StaleGenerationsAreRefusedBeforeAnythingIsQueued) {
  OrchestratorHarness h;
  std::string error;
  ASSERT_TRUE(h.orch->applyOnlineConfig(sshConfig(), 5, &error));
  h.flush();
  h.clearRecords();

  EXPECT_FALSE(h.orch->applyOnlineConfig(sshConfigWith([](auto& c) { c.hostKey = "x"; }), 4, &error));
  EXPECT_EQ(error, "staleGeneration");
  EXPECT_FALSE(h.orch->applyWireGuardConfig(wgConfig(), 4, &error));
  EXPECT_EQ(error, "staleGeneration");
  h.flush();
  EXPECT_TRUE(h.calls().empty());
  EXPECT_EQ(h.orch->generation(), 5u);

  // An equal generation is accepted again.
  error.clear();
  EXPECT_TRUE(h.orch->applyOnlineConfig(sshConfigWith([](auto& c) { c.hostKey = "x"; }), 5, &error));
  EXPECT_EQ(error, "");
}

TEST(OrchestratorRequests, OnlineConfigOfAnotherProviderIsRefusedWithoutTakingItsGeneration) {
  OrchestratorHarness h;
  std::string error;
  for (const char* provider : {"SSH", "wireguard", ""}) {
    EXPECT_FALSE(h.orch->applyOnlineConfig(sshConfigWith([&](auto& c) { c.provider = provider; }), 9, &error));
    EXPECT_EQ(error, "unsupportedProvider") << provider;
  }
  // A stale generation is reported before the provider.
  ASSERT_TRUE(h.orch->applyOnlineConfig(sshConfig(), 3, &error));
  EXPECT_FALSE(h.orch->applyOnlineConfig(sshConfigWith([](auto& c) { c.provider = "SSH"; }), 2, &error));
  EXPECT_EQ(error, "staleGeneration");
  EXPECT_EQ(h.orch->generation(), 3u);
}

// 200 pipelined applies of 500 KB while the worker is busy: each newer generation
// takes the superseded one out of the queue at once, so one waits and one acts.
TEST(OrchestratorRequests, PipelinedAppliesKeepOnlyTheNewestQueued) {
  OrchestratorHarness h;
  h.hold();
  std::string bigCidrs;
  while (bigCidrs.size() < 500 * 1024) bigCidrs += "10.9.0.0/16,";
  for (std::uint64_t gen = 1; gen <= 200; ++gen) {
    std::string error;
    auto config = sshConfigWith([&](auto& c) { c.proxyCidrs = bigCidrs; });
    ASSERT_TRUE(gen % 2 == 0 ? h.orch->applyOnlineConfig(config, gen, &error)
                             : h.orch->applyWireGuardConfig(wgConfig(), gen, &error))
        << gen << " " << error;
    ASSERT_EQ(h.orch->queuedTasks(), 1u);  // the newest apply, behind the running hold
  }
  EXPECT_TRUE(h.logged("orchestrator: skip superseded wg apply gen=199 current=200"));
  EXPECT_TRUE(h.logged("orchestrator: skip superseded apply gen=198 current=199"));
  h.release();
  h.flush();
  EXPECT_TRUE(h.ran("applyConfig gen=200"));
  EXPECT_FALSE(h.ran("applyWireGuardConfig gen=199"));
  const auto calls = h.calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("ssh.start", 0) == 0; }),
            1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "wg.start orbelan_client"), 0);
}

// Applies of one generation are all due, so none is dropped; what they may hold
// together is bounded, and a request beyond it is refused and queues nothing.
TEST(OrchestratorRequests, QueuedAppliesOfOneGenerationAreBounded) {
  OrchestratorHarness h;
  h.hold();
  std::string bigCidrs;
  while (bigCidrs.size() < 500 * 1024) bigCidrs += "10.9.0.0/16,";
  const auto config = sshConfigWith([&](auto& c) { c.proxyCidrs = bigCidrs; });
  int accepted = 0;
  std::string error;
  for (int i = 0; i < 200 && h.orch->applyOnlineConfig(config, 9, &error); ++i) ++accepted;
  EXPECT_EQ(error, "applyQueueFull");
  EXPECT_LT(std::size_t(accepted) * bigCidrs.size(), Orchestrator::kMaxQueuedApplyBytes);
  EXPECT_GT(accepted, 10);
  EXPECT_EQ(h.orch->queuedTasks(), std::size_t(accepted));
  h.release();
  h.flush();
  // The queue drained: there is room again.
  EXPECT_TRUE(h.orch->applyOnlineConfig(config, 9, &error));
  h.flush();
}

// Requests queued behind a running task, and the tasks that then run: a stop
// that repeats the latest queued stop is folded into it, and a stop that ends
// the service takes the tunnel work queued before it along.
TEST(OrchestratorRequests, QueuedStopsFoldAndAServiceEndingStopSkipsStaleWork) {
  using Request = std::function<void(OrchestratorHarness&)>;
  auto stop = [](const char* reason) -> Request {
    return [reason](OrchestratorHarness& h) { ASSERT_TRUE(h.orch->requestStop(reason)); };
  };
  auto apply = [](std::uint64_t generation) -> Request {
    return [generation](OrchestratorHarness& h) { ASSERT_TRUE(h.orch->applyOnlineConfig(sshConfig(), generation)); };
  };
  auto failure = [](OrchestratorHarness& h) { h.ssh().fireFailure("ssh session eof"); };
  struct Row {
    const char* name;
    std::vector<Request> requests;
    std::vector<std::string> runs;  // after "hold"
    std::vector<std::string> logs;
  };
  const std::vector<Row> rows = {
      {"repeats of the latest stop fold into it",
       {stop("reconnect"), stop("reconnect"), stop("reconnect")},
       {"stop reason=reconnect"},
       {"orchestrator: 2 repeated stop request(s) folded into this one"}},
      {"a report between two stops does not keep them apart",
       {stop("reconnect"), failure, stop("reconnect")},
       {"stop reason=reconnect", "engineFailure"},
       {}},
      {"an apply between two stops keeps both",
       {stop("reconnect"), apply(2), stop("reconnect")},
       {"stop reason=reconnect", "applyConfig gen=2", "stop reason=reconnect"},
       {}},
      {"only the latest queued stop folds",
       {stop("reconnect"), stop("ipc"), stop("reconnect")},
       {"stop reason=reconnect", "stop reason=ipc", "stop reason=reconnect"},
       {}},
      {"a user stop takes queued applies, stops and reports along",
       {apply(2), stop("reconnect"), failure, stop("ipc"), stop("user")},
       {"stop reason=user"},
       {"orchestrator: stop reason=user drops 4 stale queued task(s)"}},
      {"a client gone ends the service like a user stop",
       {stop("reconnect"), stop("clientGone")},
       {"stop reason=clientGone"},
       {"orchestrator: stop reason=clientGone drops 1 stale queued task(s)"}},
      {"a stop queued after a user stop still runs",
       {stop("user"), stop("reconnect")},
       {"stop reason=user", "stop reason=reconnect"},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OrchestratorHarness h;
    ASSERT_TRUE(h.orch->applyOnlineConfig(sshConfig(), 1));
    h.flush();
    h.ssh().fireConnected();
    h.flush();
    h.hold();
    h.clearRecords();
    for (const auto& request : row.requests) request(h);
    h.release();
    h.flush();
    std::vector<std::string> runs = h.runs();
    ASSERT_FALSE(runs.empty());
    runs.pop_back();  // the flush
    EXPECT_EQ(runs, row.runs);
    for (const auto& line : row.logs) EXPECT_TRUE(h.logged(line)) << line;
    EXPECT_EQ(h.orch->queuedTasks(), 0u);
  }
}

// Every apply that leaves a tunnel up puts back DNS settings another program
// replaced meanwhile, the same configuration again included; one that fails or
// a stop does not.
TEST(OrchestratorRequests, AppliesThatLeaveATunnelUpRefreshTheDnsSettings) {
  OrchestratorHarness h;
  auto refreshesAfter = [&h](const std::function<void()>& act) {
    const int before = h.fakes.dnsRefreshes;
    act();
    h.flush();
    return h.fakes.dnsRefreshes - before;
  };
  EXPECT_EQ(refreshesAfter([&] { h.orch->applyOnlineConfig(sshConfig(), 1); }), 1);  // rebuild
  EXPECT_EQ(refreshesAfter([&] { h.orch->applyOnlineConfig(sshConfig(), 2); }), 1);  // unchanged
  EXPECT_EQ(refreshesAfter([&] {
              h.orch->applyOnlineConfig(sshConfigWith([](auto& c) { c.dnsServers = "10.8.0.54"; }), 3);
            }),
            1);  // network reapplied
  EXPECT_EQ(refreshesAfter([&] { h.orch->applyWireGuardConfig(wgConfig(), 4); }), 1);  // cold start
  EXPECT_EQ(refreshesAfter([&] { h.orch->applyWireGuardConfig(wgConfig(), 5); }), 1);  // unchanged
  EXPECT_EQ(refreshesAfter([&] {
              h.orch->applyWireGuardConfig(wgConfigWith([](auto& c) { c.dnsServers = {{10, 0, 0, 54}}; }), 6);
            }),
            1);  // hot update
  EXPECT_EQ(refreshesAfter([&] { h.orch->requestStop("ipc"); }), 0);
  h.ssh().startResult = false;
  EXPECT_EQ(refreshesAfter([&] { h.orch->applyOnlineConfig(sshConfig(), 7); }), 0);
}

TEST(OrchestratorRequests, FreshObjectReportsIdleAndAMissingMonitorIsNotFatal) {
  OrchestratorHarness h(/*withMonitor=*/true, /*monitorStarts=*/false);
  EXPECT_TRUE(h.started);
  EXPECT_EQ(h.orch->state(), "idle");
  EXPECT_EQ(h.orch->generation(), 0u);
  EXPECT_FALSE(h.orch->needsRestart());
  EXPECT_EQ(h.orch->lastError(), "");
  EXPECT_TRUE(h.logged("orchestrator: physical path monitor unavailable, ssh recovery falls back to retry backoff"));
}

TEST(OrchestratorRequests, WorksWithoutAPathMonitor) {
  OrchestratorHarness h(/*withMonitor=*/false);
  ASSERT_TRUE(h.orch->applyOnlineConfig(sshConfig(), 1));
  h.flush();
  h.orch->requestStop("ipc");
  h.flush();
  EXPECT_EQ(h.calls(), (std::vector<std::string>{"ssh.stop", "ssh.start orbelan_client mtu=1280", "ssh.shutdown",
                                                 "wg.stop"}));
}

// Brings an SSH tunnel up and makes every session restart fail.
void upWithFailingRestarts(OrchestratorHarness& h) {
  ASSERT_TRUE(h.orch->applyOnlineConfig(sshConfig(), 1));
  h.flush();
  h.ssh().fireConnected();
  h.flush();
  h.ssh().restartResult = false;
}

// Lets the timer's current wait run out and waits for the retry task it posts.
void runOutRetry(OrchestratorHarness& h, std::int64_t delayMs, std::size_t retriesSoFar) {
  h.clock->advance(delayMs - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  EXPECT_EQ(h.countLogged("orchestrator: retry ssh session"), retriesSoFar) << "fired before " << delayMs << "ms";
  h.clock->advance(1);
  ASSERT_TRUE(h.waitForLog("orchestrator: retry ssh session", retriesSoFar + 1));
  h.flush();
}

TEST(OrchestratorRetry, DelaysDoubleFromTwoSecondsUpToThirtySeconds) {
  OrchestratorHarness h;
  upWithFailingRestarts(h);
  h.ssh().fireFailure("ssh: channel closed");

  const std::vector<std::int64_t> expected = {2000, 4000, 8000, 16000, 30000, 30000};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(h.clock->waitForDelays(i + 1));
    EXPECT_EQ(h.clock->delays()[i], expected[i]);
    runOutRetry(h, expected[i], i);
    EXPECT_TRUE(h.logged(fmt::format("orchestrator: schedule session retry #{} in {}ms", i + 2,
                                     i + 1 < expected.size() ? expected[i + 1] : 30000)));
  }
  EXPECT_EQ(h.orch->lastError(), "sessionRetryFailed");
  EXPECT_EQ(h.orch->state(), "failed");
}

TEST(OrchestratorRetry, AResetWhileWaitingPostsNothingAndRestartsTheBackoff) {
  OrchestratorHarness h;
  upWithFailingRestarts(h);
  h.ssh().fireFailure("ssh: channel closed");
  ASSERT_TRUE(h.clock->waitForDelays(1));
  runOutRetry(h, 2000, 0);
  ASSERT_TRUE(h.clock->waitForDelays(2));
  EXPECT_EQ(h.clock->delays()[1], 4000);

  // The handshake resets the timer while it waits out the 4000 ms.
  h.ssh().fireConnected();
  h.flush();
  h.clock->advance(4000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  h.flush();
  EXPECT_EQ(h.countLogged("orchestrator: retry ssh session"), 1u);
  EXPECT_EQ(h.orch->state(), "connected");

  h.ssh().fireFailure("ssh: channel closed");
  ASSERT_TRUE(h.clock->waitForDelays(3));
  EXPECT_EQ(h.clock->delays()[2], 2000);
}

TEST(OrchestratorRetry, ASuccessfulRestartKeepsCountingUntilTheHandshake) {
  OrchestratorHarness h;
  upWithFailingRestarts(h);
  h.ssh().fireFailure("ssh: channel closed");
  ASSERT_TRUE(h.clock->waitForDelays(1));
  runOutRetry(h, 2000, 0);
  ASSERT_TRUE(h.clock->waitForDelays(2));
  runOutRetry(h, 4000, 1);
  ASSERT_TRUE(h.clock->waitForDelays(3));

  // The third retry restarts the session; the backoff is cancelled but not reset.
  h.ssh().restartResult = true;
  runOutRetry(h, 8000, 2);
  EXPECT_EQ(h.orch->state(), "reconnecting");

  h.ssh().fireFailure("ssh: handshake timeout");
  ASSERT_TRUE(h.clock->waitForDelays(4));
  EXPECT_EQ(h.clock->delays()[3], 16000);
  h.flush();
  EXPECT_TRUE(h.logged("orchestrator: schedule session retry #4 in 16000ms"));
}

// A WireGuard tunnel whose adapter ends by itself leaves "connected" through the
// failure path, is taken down, and the retry starts it again with the kept
// configuration. An end reported after a stop changes nothing.
TEST(OrchestratorRetry, AWireGuardTunnelThatEndsByItselfFailsAndIsStartedAgain) {
  OrchestratorHarness h;
  ASSERT_TRUE(h.orch->applyWireGuardConfig(wgConfig(), 3));
  h.flush();
  ASSERT_EQ(h.orch->state(), "connected");
  h.clearRecords();

  h.wg().die("wireguard-go exited");
  h.flush();
  EXPECT_EQ(h.events(), (std::vector<std::string>{"failed:wireguard-go exited@3"}));
  EXPECT_EQ(h.calls(), (std::vector<std::string>{"wg.stop"}));
  EXPECT_TRUE(h.logged("orchestrator: schedule session retry #1 in 2000ms"));

  ASSERT_TRUE(h.clock->waitForDelays(1));
  h.clock->advance(2000);
  ASSERT_TRUE(h.waitForLog("orchestrator: retry wg tunnel"));
  h.flush();
  EXPECT_EQ(h.events(), (std::vector<std::string>{"failed:wireguard-go exited@3", "reconnecting@3", "connected@3"}));
  EXPECT_EQ(h.orch->state(), "connected");

  h.orch->requestStop("ipc");
  h.flush();
  h.clearRecords();
  h.wg().die("wireguard-go exited");
  h.flush();
  EXPECT_TRUE(h.logged("orchestrator: skip stale engine failure error=wireguard-go exited"));
  EXPECT_TRUE(h.events().empty());
  EXPECT_EQ(h.orch->state(), "stopped");
}

// The engine checks a peer renewed for a new path two seconds after the change,
// then after the wait each check asks for (a short random one before a renewal
// of its own), on the worker and on the service's clock, for as long as it asks
// to; a stop ends that.
TEST(OrchestratorWireGuardPath, ARenewedPeerIsCheckedWhenTheEngineAsks) {
  OrchestratorHarness h;
  ASSERT_TRUE(h.orch->applyWireGuardConfig(wgConfig(), 1));
  h.flush();
  h.clearRecords();
  const auto checks = [&h] {
    const auto calls = h.calls();
    return std::count(calls.begin(), calls.end(), "wg.checkRenewal");
  };
  // Polls (real time, bounded) until the worker ran `count` checks.
  const auto checkRuns = [&h](long count) {
    for (int i = 0; i < 3000; ++i) {
      const auto runs = h.runs();
      if (std::count(runs.begin(), runs.end(), "wireGuardPathCheck") >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };

  // A path change that renewed nothing arms no check.
  h.monitor().fireChange("if=3 gw=192.168.1.1 mtu=1500");
  h.flush();
  const std::size_t waitsBefore = h.clock->delays().size();
  h.clock->advance(10000);
  h.flush();
  EXPECT_EQ(checks(), 0);
  EXPECT_EQ(h.clock->delays().size(), waitsBefore);

  h.wg().renewalChecks = 3;
  h.wg().nextCheckAfterMs = 350;
  h.monitor().fireChange("if=4 gw=192.168.2.1 mtu=1400");
  const int waits[] = {2000, 350, 350};
  for (int i = 1; i <= 3; ++i) {
    const int wait = waits[i - 1];
    ASSERT_TRUE(h.clock->waitForDelays(waitsBefore + std::size_t(i)));
    EXPECT_EQ(h.clock->delays().back(), wait);
    h.clock->advance(wait - 1);
    h.flush();
    EXPECT_EQ(checks(), i - 1);  // not before its time
    h.clock->advance(1);
    ASSERT_TRUE(checkRuns(i)) << i;
    h.flush();
    EXPECT_EQ(checks(), i);
  }
  // The engine asked for no more.
  h.clock->advance(10000);
  h.flush();
  EXPECT_EQ(checks(), 3);

  // A stop while a check waits: the check finds no tunnel and leaves the engine alone.
  h.wg().renewalChecks = 2;
  h.wg().nextCheckAfterMs = 2000;
  h.monitor().fireChange("if=3 gw=192.168.1.1 mtu=1500");
  ASSERT_TRUE(h.clock->waitForDelays(waitsBefore + 4));
  ASSERT_TRUE(h.orch->requestStop("ipc"));
  h.flush();
  h.clock->advance(2000);
  ASSERT_TRUE(checkRuns(4));
  h.flush();
  EXPECT_EQ(checks(), 3);
  EXPECT_TRUE(h.events() == (std::vector<std::string>{"stopping@1", "stopped@1"}));
}

TEST(OrchestratorLifecycle, ShutdownRunsQueuedTasksButSchedulesNoRetry) {
  OrchestratorHarness h;
  ASSERT_TRUE(h.orch->applyOnlineConfig(sshConfig(), 1));
  h.flush();
  h.clearRecords();

  h.hold();
  h.ssh().fireFailure("ssh: channel closed");
  h.monitor().fireChange("if=3 gw=192.168.1.1 mtu=1500");
  h.orch->reportStreamState("disconnected", 1);
  ASSERT_TRUE(h.orch->applyOnlineConfig(sshConfig(), 2));
  std::thread releaser([&h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    h.release();
  });
  h.orch->shutdown();
  releaser.join();

  EXPECT_TRUE(h.ran("engineFailure"));
  EXPECT_TRUE(h.ran("physicalPathChanged if=3 gw=192.168.1.1 mtu=1500"));
  EXPECT_TRUE(h.ran("applyConfig gen=2"));
  EXPECT_FALSE(h.loggedPrefix("orchestrator: schedule session retry"));
  // The queued work ran before the engines were shut down.
  const auto calls = h.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "ssh.shutdown");
  EXPECT_EQ(calls.back(), "wg.stop");

  h.clearRecords();
  h.orch->shutdown();
  EXPECT_TRUE(h.calls().empty());
}

TEST(OrchestratorLifecycle, DestroyingWithoutStartOrShutdownIsClean) {
  FakeEngines fakes;
  { Orchestrator idle({}, {}, fakes.make()); }
  {
    Orchestrator running({}, {}, fakes.make());
    ASSERT_TRUE(running.start());
    ASSERT_TRUE(running.applyOnlineConfig(sshConfig(), 1));
  }
  SUCCEED();
}

TEST(OrchestratorQueries, CountersFollowTheRunningEngine) {
  OrchestratorHarness h;
  h.ssh().rx = 111;
  h.ssh().tx = 222;
  EXPECT_EQ(h.orch->rxBytes(), 111u);
  EXPECT_EQ(h.orch->txBytes(), 222u);

  h.wg().rx = 5000;
  h.wg().tx = 6000;
  ASSERT_TRUE(h.orch->applyWireGuardConfig(wgConfig(), 1));
  h.flush();
  EXPECT_EQ(h.orch->rxBytes(), 5000u);
  EXPECT_EQ(h.orch->txBytes(), 6000u);

  h.orch->requestStop("ipc");
  h.flush();
  EXPECT_EQ(h.orch->rxBytes(), 111u);
  EXPECT_EQ(h.orch->publicKey(), "ssh-ed25519 AAAAtestkey");
}

TEST(OrchestratorQueries, QueriesAnswerWhileAnEngineCallHoldsItsLock) {
  OrchestratorHarness h;
  std::promise<void> inStart;
  std::promise<void> finishStart;
  auto finish = finishStart.get_future().share();
  h.wg().rx = 42;
  h.wg().duringStart = [&] {
    inStart.set_value();
    finish.wait();
  };
  ASSERT_TRUE(h.orch->applyWireGuardConfig(wgConfig(), 1));
  inStart.get_future().wait();

  auto queries = std::async(std::launch::async, [&h] {
    return fmt::format("{} {} {} {}", h.orch->state(), h.orch->generation(), h.orch->rxBytes(),
                       h.orch->publicKey().empty());
  });
  const bool answered = queries.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  finishStart.set_value();
  ASSERT_TRUE(answered) << "a query waited for the engine";
  // The engine is not yet known to run, so the counters still come from ssh.
  EXPECT_EQ(queries.get(), "connecting 1 0 false");
  h.flush();
  EXPECT_EQ(h.orch->rxBytes(), 42u);
}

struct DecisionRow {
  const char* name;
  std::function<void(OnlineTunnelConfig&)> change;
  bool configActive;
  bool engineRunning;
  bool needsRestart;
  SshApplyAction action;
  bool sessionChanged;
};

TEST(SshApplyDecision, Table) {
  const auto none = [](OnlineTunnelConfig&) {};
  const std::vector<DecisionRow> rows = {
      {"provider differs in case", [](auto& c) { c.provider = "SSH"; }, true, true, false, SshApplyAction::kReject,
       false},
      {"nothing in force", none, false, false, false, SshApplyAction::kRebuild, false},
      {"in force but no adapter", none, true, false, false, SshApplyAction::kRebuild, false},
      {"adapter without a config in force", none, false, true, false, SshApplyAction::kRebuild, false},
      {"unchanged", none, true, true, false, SshApplyAction::kKeep, false},
      {"unchanged, restart due", none, true, true, true, SshApplyAction::kRestartSession, false},
      {"manager addresses only", [](auto& c) { c.managerIps = "1.2.3.4"; }, true, true, false,
       SshApplyAction::kKeep, false},
      {"host key", [](auto& c) { c.hostKey = "k2"; }, true, true, false, SshApplyAction::kRestartSession, true},
      {"endpoint", [](auto& c) { c.endpoint = "h2"; }, true, true, false, SshApplyAction::kRestartSession, true},
      {"private key", [](auto& c) { c.privateKey = "key2"; }, true, true, false, SshApplyAction::kRestartSession,
       true},
      {"dns servers", [](auto& c) { c.dnsServers = "10.8.0.54"; }, true, true, false,
       SshApplyAction::kReapplyNetwork, false},
      {"client address", [](auto& c) { c.clientVirtualIp = "10.8.0.3"; }, true, true, false,
       SshApplyAction::kReapplyNetwork, false},
      {"service address", [](auto& c) { c.serviceVirtualIp = "10.8.0.9"; }, true, true, false,
       SshApplyAction::kReapplyNetwork, false},
      {"mtu", [](auto& c) { c.mtu = 1400; }, true, true, false, SshApplyAction::kReapplyNetwork, false},
      {"proxy networks reordered", [](auto& c) { c.proxyCidrs = "10.9.0.0/16,10.8.0.0/16"; }, true, true, false,
       SshApplyAction::kReapplyNetwork, false},
      {"network and endpoint",
       [](auto& c) {
         c.dnsServers = "x";
         c.endpoint = "y";
       },
       true, true, false, SshApplyAction::kReapplyNetwork, true},
  };
  const OnlineTunnelConfig active = sshConfig();
  for (const auto& row : rows) {
    OnlineTunnelConfig next = sshConfig();
    row.change(next);
    const SshApplyDecision d = decideSshApply(next, active, row.configActive, row.engineRunning, row.needsRestart);
    EXPECT_EQ(sshApplyActionName(d.action), std::string(sshApplyActionName(row.action))) << row.name;
    EXPECT_EQ(d.sessionChanged, row.sessionChanged) << row.name;
  }
}

}  // namespace
}  // namespace tunnelsvc::testing
