/*
 * Drives the tunnel engine over fake TUN and network layers, so starts, restarts, bypass routes
 * and failure reports can be checked without root or a real adapter. EngineRig plugs in the fakes
 * and a name table, and collects log lines and failures under one mutex. The sessions are real but
 * aim at a closed loopback port, so their connect failure arrives in the background while a test
 * goes on. For that reason the tests wait for a particular failure text. The fake network keeps
 * its calls as texts, which the tests search or compare.
 */
#include "tunnel_service/engines/ssh/ssh_tunnel_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "tests/tunnel_service/engines/ssh/fake_tun_driver.h"
#include "tests/tunnel_service/engines/ssh/fake_tunnel_network_config.h"

namespace tunnelsvc {
namespace {

using testsupport::FakeNetworkRecord;
using testsupport::FakeTunState;

// The engine is declared last and so destroyed first, while the mutex, the lists and the name
// table that its callbacks use still exist.
struct EngineRig {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<std::string> failures;
  std::shared_ptr<FakeTunState> tun = std::make_shared<FakeTunState>();
  std::shared_ptr<FakeNetworkRecord> net = std::make_shared<FakeNetworkRecord>();
  // The resolver reads this without taking the mutex, so a test fills it before it starts the
  // engine. A name that is missing resolves to no addresses.
  std::map<std::string, std::vector<std::string>> names;
  std::unique_ptr<SshTunnelEngine> engine;

  EngineRig() {
    SshTunnelEngine::System system;
    system.tunLoader = testsupport::fakeTunLoader(tun);
    system.makeNetworkConfig = testsupport::fakeNetworkFactory(net);
    system.resolveHost = [this](const std::string& host) {
      auto it = names.find(host);
      return it == names.end() ? std::vector<std::string>{} : it->second;
    };
    engine = std::make_unique<SshTunnelEngine>(
        [this](const std::string& line) {
          std::lock_guard lock(mutex);
          lines.push_back(line);
        },
        std::move(system));
    engine->setOnFailure([this](const std::string& reason) {
      std::lock_guard lock(mutex);
      failures.push_back(reason);
      changed.notify_all();
    });
  }
  // Compares whole lines, so the expected text must be the complete line.
  bool logged(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Looks through all failures so far, because the refused connection may have been reported
  // before the failure a test is waiting for.
  bool waitForFailure(const std::string& reason, int ms = 5000) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      return std::find(failures.begin(), failures.end(), reason) != failures.end();
    });
  }
};

// Nothing listens on the discard port of the loopback: sessions fail at once
// and no traffic leaves the machine.
SshSessionConfig sessionTo(const std::string& host, std::vector<std::string> managers = {}) {
  SshSessionConfig s;
  s.host = host;
  s.port = 9;
  s.user = "yarv-client";
  // Only has to be present: the connection is refused before any host key could be compared.
  s.hostKey = "ssh-ed25519 AAAA";
  s.managerIps = std::move(managers);
  return s;
}

NetworkSettings routes(std::vector<NetworkRoute> list) {
  NetworkSettings n;
  n.clientIp = "10.77.0.2";
  n.serviceIp = "10.77.0.1";
  n.routes = std::move(list);
  return n;
}

TEST(SshTunnelEngine, BypassRoutesOnlyForCapturedAddresses) {
  struct Case {
    const char* name;
    std::string host;
    std::vector<std::string> managers;
    std::vector<NetworkRoute> routes;
    std::vector<std::string> bypassed;
  };
  const std::vector<Case> cases = {
      {"endpoint outside every route", "127.0.0.1", {"127.0.0.2"}, {{"10.0.0.0", 8}}, {}},
      {"default route captures all", "127.0.0.1", {"127.0.0.2", "", "127.0.0.2", "127.0.0.3"}, {{"0.0.0.0", 0}},
       {"127.0.0.1", "127.0.0.2", "127.0.0.3"}},
      {"host name without addresses", "node.invalid", {}, {{"0.0.0.0", 0}}, {}},
      {"host name resolved first", "node.test", {}, {{"127.0.0.0", 8}}, {"127.0.0.1"}},
      {"prefix above 32 and bad network skipped", "127.0.0.1", {}, {{"127.0.0.1", 33}, {"x", 8}}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EngineRig rig;
    // The name also has an IPv6 address, for which no bypass is expected.
    rig.names["node.test"] = {"127.0.0.1", "::1"};
    ASSERT_TRUE(rig.engine->start(sessionTo(tc.host, tc.managers), routes(tc.routes), "orbelan_client"));
    std::vector<std::string> added;
    for (auto& c : rig.net->calls)
      if (c.rfind("add ", 0) == 0) added.push_back(c.substr(4));
    EXPECT_EQ(added, tc.bypassed);
    // Bypass routes go in before the network settings.
    if (!tc.bypassed.empty()) EXPECT_EQ(rig.net->calls.back().rfind("warn ", 0), 0u);
    rig.engine->stop();
  }
}

// With the endpoint captured and no bypass for it, the SSH connection would be routed into its own
// tunnel. The start must therefore give up before the network settings are applied, and take back
// what it had set up.
TEST(SshTunnelEngine, FailingEndpointBypassAbortsTheStartAndLeavesNothing) {
  EngineRig rig;
  rig.net->failingBypass = {"127.0.0.1"};
  EXPECT_FALSE(rig.engine->start(sessionTo("127.0.0.1"), routes({{"0.0.0.0", 0}}), "orbelan_client"));
  EXPECT_TRUE(rig.logged("ssh engine: endpoint bypass install failed endpoint=127.0.0.1"));
  EXPECT_TRUE(rig.logged("ssh engine: endpoint bypass unavailable, abort start"));
  EXPECT_TRUE(rig.net->called("teardown"));
  EXPECT_FALSE(rig.net->called("apply"));
  EXPECT_EQ(rig.tun->adaptersOpen, 0);
  EXPECT_FALSE(rig.engine->isRunning());
}

// Unlike the endpoint, a manager without a bypass does not stop the tunnel from working, so the
// engine logs it and goes on to the next manager.
TEST(SshTunnelEngine, FailingManagerBypassIsLoggedAndTheStartGoesOn) {
  EngineRig rig;
  rig.net->failingBypass = {"127.0.0.2"};
  EXPECT_TRUE(rig.engine->start(sessionTo("127.0.0.1", {"127.0.0.2", "127.0.0.3"}), routes({{"0.0.0.0", 0}}),
                                "orbelan_client"));
  EXPECT_TRUE(rig.logged("ssh engine: manager bypass install failed ip=127.0.0.2"));
  EXPECT_TRUE(rig.logged("ssh engine: manager 127.0.0.3 captured by tunnel routes, bypass installed"));
  // The address whose bypass failed is in this list as well: it names the addresses that needed a
  // bypass, not those that got one.
  EXPECT_TRUE(rig.net->called("warn 127.0.0.1,127.0.0.2,127.0.0.3"));
  rig.engine->stop();
}

TEST(SshTunnelEngine, FailedNetworkApplyClosesTheAdapter) {
  EngineRig rig;
  rig.net->failApply = true;
  EXPECT_FALSE(rig.engine->start(sessionTo("127.0.0.1"), routes({}), "orbelan_client"));
  EXPECT_TRUE(rig.logged("ssh engine: network config failed"));
  // Teardown is expected although the apply failed, so that settings made before the failure do
  // not stay behind.
  EXPECT_TRUE(rig.net->called("teardown"));
  EXPECT_EQ(rig.tun->adaptersOpen, 0);
}

TEST(SshTunnelEngine, SecondStartIsRefusedAndChangesNothing) {
  EngineRig rig;
  ASSERT_TRUE(rig.engine->start(sessionTo("127.0.0.1"), routes({}), "orbelan_client"));
  EXPECT_FALSE(rig.engine->start(sessionTo("127.0.0.1"), routes({}), "orbelan_client"));
  EXPECT_TRUE(rig.logged("ssh engine: already started"));
  // Still one adapter: the second start must be refused before it creates anything, and the first
  // one keeps running.
  EXPECT_EQ(rig.tun->adaptersCreated, 1);
  EXPECT_TRUE(rig.engine->isRunning());
  InterfaceIndex ifIndex = 0;
  EXPECT_TRUE(rig.engine->tunnelInterfaceIndex(&ifIndex));
  // 42 is the index that the fake adapter reports.
  EXPECT_EQ(ifIndex, 42u);
  rig.engine->stop();
  EXPECT_FALSE(rig.engine->tunnelInterfaceIndex(&ifIndex));
  EXPECT_EQ(rig.tun->adaptersOpen, 0);
}

// Both calls work on an adapter that an earlier start created. Without one they must return false
// and must not create it themselves.
TEST(SshTunnelEngine, RestartAndReapplyNeedAnAdapter) {
  EngineRig rig;
  EXPECT_FALSE(rig.engine->restartSession(sessionTo("127.0.0.1")));
  EXPECT_TRUE(rig.logged("ssh engine: restart without adapter"));
  EXPECT_FALSE(rig.engine->reapplyNetwork(sessionTo("127.0.0.1"), routes({})));
  EXPECT_TRUE(rig.logged("ssh engine: network reapply without active adapter"));
}

TEST(SshTunnelEngine, SessionFailuresReachTheOrchestratorUnlessStopping) {
  EngineRig rig;
  ASSERT_TRUE(rig.engine->start(sessionTo("127.0.0.1"), routes({}), "orbelan_client"));
  // Nothing listens on the discard port.
  EXPECT_TRUE(rig.waitForFailure("SSH TCP connection failed: ipv4 connect refused err=111"));
  EXPECT_TRUE(rig.logged("ssh engine: core failed error=SSH TCP connection failed: ipv4 connect refused err=111"));
  // A restart's new session reports its own quick failure.
  {
    // Both sessions fail with the same text, so the list is emptied first; otherwise the second
    // wait would be satisfied by the first session's failure. The lock is needed because the
    // engine's callback writes to the list from another thread.
    std::lock_guard lock(rig.mutex);
    rig.failures.clear();
  }
  ASSERT_TRUE(rig.engine->restartSession(sessionTo("127.0.0.1")));
  EXPECT_TRUE(rig.logged("ssh engine: restarting SSH session, adapter kept"));
  EXPECT_TRUE(rig.waitForFailure("SSH TCP connection failed: ipv4 connect refused err=111"));
  rig.engine->stop();
}

TEST(SshTunnelEngine, RestartRebuildsManagersAndRefreshesBypasses) {
  EngineRig rig;
  ASSERT_TRUE(rig.engine->start(sessionTo("127.0.0.1", {"127.0.0.2"}), routes({{"0.0.0.0", 0}}), "orbelan_client"));
  ASSERT_TRUE(rig.engine->restartSession(sessionTo("127.0.0.1", {"127.0.0.2", "127.0.0.4"})));
  EXPECT_TRUE(rig.net->called("add 127.0.0.4"));
  EXPECT_TRUE(rig.net->called("refresh 127.0.0.1"));
  EXPECT_TRUE(rig.net->called("refresh 127.0.0.2"));
  EXPECT_EQ(rig.net->count("add 127.0.0.2"), 1);
  // A new manager on the running tunnel gets its bypass without a session restart.
  ASSERT_TRUE(rig.engine->updateManagerIps(sessionTo("127.0.0.1", {"127.0.0.5"})));
  EXPECT_TRUE(rig.net->called("add 127.0.0.5"));
  ASSERT_TRUE(rig.engine->reapplyNetwork(sessionTo("127.0.0.1", {"127.0.0.6"}), routes({{"0.0.0.0", 0}})));
  EXPECT_TRUE(rig.net->called("add 127.0.0.6"));
  EXPECT_TRUE(rig.net->called("reapply"));
  EXPECT_TRUE(rig.logged("ssh engine: reapply network config, adapter kept"));
  // One network object serves the start, the restart and the reapply, so it keeps track of all the
  // routes added on the way.
  EXPECT_EQ(rig.net->created, 1);
  rig.engine->stop();
}

// A dead receive loop is a failure, but the binding with its open session, the
// adapter and its settings stay held: the engine still counts as running, so a
// WireGuard cold start stops it (and frees the adapter name) and a second start
// is refused.
TEST(SshTunnelEngine, AdapterReceiveFailureIsReportedAndTheAdapterStaysHeld) {
  EngineRig rig;
  ASSERT_TRUE(rig.engine->start(sessionTo("127.0.0.1"), routes({{"10.77.0.0", 24}}), "orbelan_client"));
  rig.tun->failReceive(1167);
  EXPECT_TRUE(rig.waitForFailure("ssh adapter receive failed"));
  EXPECT_TRUE(rig.engine->isRunning());
  EXPECT_FALSE(rig.engine->start(sessionTo("127.0.0.1"), routes({}), "orbelan_client"));
  EXPECT_TRUE(rig.logged("ssh engine: already started"));
  EXPECT_EQ(rig.tun->adaptersOpen, 1);

  rig.engine->stop();  // what the cold start does when the engine runs
  EXPECT_FALSE(rig.engine->isRunning());
  EXPECT_EQ(rig.tun->adaptersOpen, 0);
  // The open session is checked apart from the adapter, since the dead receive loop had left both
  // held.
  EXPECT_EQ(rig.tun->sessionsOpen, 0);
  EXPECT_TRUE(rig.net->called("teardown"));
}

// The retry after a receive failure restarts the session and the receive loop
// with it, on the kept adapter; packets from the adapter flow again.
TEST(SshTunnelEngine, SessionRestartAfterAReceiveFailureRestartsTheReceiveLoop) {
  EngineRig rig;
  ASSERT_TRUE(rig.engine->start(sessionTo("127.0.0.1"), routes({}), "orbelan_client"));
  rig.tun->failReceive(1167);
  ASSERT_TRUE(rig.waitForFailure("ssh adapter receive failed"));
  {
    // The receive loop reads this field in its own thread, so it is changed under the fake's
    // mutex.
    std::lock_guard lock(rig.tun->mutex);
    rig.tun->receiveError = 0;  // the cause went away
  }
  ASSERT_TRUE(rig.engine->restartSession(sessionTo("127.0.0.1")));
  EXPECT_TRUE(rig.logged("wintun: receive loop restarted"));
  EXPECT_TRUE(rig.logged("ssh engine: restarting SSH session, adapter kept"));
  EXPECT_EQ(rig.tun->adaptersCreated, 1);
  rig.tun->feed(testsupport::ipv4Packet(60));
  // Polls for up to 500 * 10 ms = 5 s. An empty queue shows that the receive loop took the packet
  // from the adapter, not that it was sent, as the SSH session never connects here.
  for (int i = 0; i < 500 && rig.tun->pending() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rig.tun->pending(), 0u);
  rig.engine->stop();
}

// An adapter deleted under the running engine cannot be mended by a new
// session: the restart is refused and the adapter counts as unusable, while the
// engine still holds the rest until a stop; a new start brings a usable one.
TEST(SshTunnelEngine, DeletedAdapterRefusesASessionRestartUntilANewStart) {
  EngineRig rig;
  ASSERT_TRUE(rig.engine->start(sessionTo("127.0.0.1"), routes({{"10.77.0.0", 24}}), "orbelan_client"));
  EXPECT_TRUE(rig.engine->adapterUsable());
  // The failure text is the same as for a plain receive error, so adapterUsable() is what tells
  // the two apart.
  rig.tun->deleteAdapter();
  ASSERT_TRUE(rig.waitForFailure("ssh adapter receive failed"));
  EXPECT_FALSE(rig.engine->adapterUsable());
  EXPECT_TRUE(rig.engine->isRunning());

  EXPECT_FALSE(rig.engine->restartSession(sessionTo("127.0.0.1")));
  EXPECT_TRUE(rig.logged("ssh engine: adapter gone, restart aborted"));
  // The restart must be refused before it touches the receive loop or the session, so neither of
  // their log lines may appear.
  EXPECT_FALSE(rig.logged("wintun: receive loop restarted"));
  EXPECT_FALSE(rig.logged("ssh engine: restarting SSH session, adapter kept"));

  rig.engine->stop();
  EXPECT_TRUE(rig.net->called("teardown"));
  ASSERT_TRUE(rig.engine->start(sessionTo("127.0.0.1"), routes({{"10.77.0.0", 24}}), "orbelan_client"));
  // The count covers both starts: a second adapter was created instead of the deleted one being
  // used again.
  EXPECT_EQ(rig.tun->adaptersCreated, 2);
  EXPECT_TRUE(rig.engine->adapterUsable());
  rig.engine->stop();
}

TEST(SshTunnelEngine, PublicKeyIsMadeOnDemandAndRenewedAfterShutdown) {
  EngineRig rig;
  const std::string first = rig.engine->publicKey();
  // The prefix "ssh-ed25519 " has 12 characters. The key blob has 4 + 11 + 4 + 32 = 51 bytes,
  // which is 68 characters in base64, and 12 + 68 = 80.
  EXPECT_EQ(first.size(), 80u);
  EXPECT_EQ(first.rfind("ssh-ed25519 ", 0), 0u);
  EXPECT_EQ(rig.engine->publicKey(), first);
  rig.engine->stop();
  EXPECT_EQ(rig.engine->publicKey(), first);
  // Unlike stop(), shutdown() drops the key pair, so the next request makes a new one. A node that
  // was given the old key must then be told the new one.
  rig.engine->shutdown();
  EXPECT_NE(rig.engine->publicKey(), first);
}

TEST(SshTunnelEngine, UnusablePrivateKeyFailsTheStart) {
  EngineRig rig;
  auto session = sessionTo("127.0.0.1");
  session.privateKey = SecretText("not a key");
  // The bad key makes start() itself return false, so the caller learns of it at once and not
  // through the failure callback.
  EXPECT_FALSE(rig.engine->start(session, routes({}), "orbelan_client"));
  EXPECT_TRUE(rig.logged("ssh engine: core start failed"));
  EXPECT_EQ(rig.tun->adaptersOpen, 0);
}

}  // namespace
}  // namespace tunnelsvc
