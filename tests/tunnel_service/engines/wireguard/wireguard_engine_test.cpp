/*
 * Drives WireGuardEngine against an in-memory world: a fake adapter library, network configurator
 * and service manager, and a clock that moves only when the engine sleeps. A test sets state in
 * the world, calls the engine, and then reads the recorded calls, log lines and error texts. A
 * start has to go through bypass routes, driver configuration, adapter up and network settings in
 * that order, and a failure or a stop undoes it. Later tests change a running tunnel and follow a
 * changed physical path, where a renewed peer is watched until it is seen to work or the watch
 * ends.
 */
#include "tunnel_service/engines/wireguard/wireguard_engine.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/wireguard/uapi_codec.h"
#include "tests/tunnel_service/engines/wireguard/fake_wireguard_system.h"
#include "tests/tunnel_service/engines/wireguard/log_capture.h"
#include "tests/tunnel_service/engines/wireguard/test_configs.h"

namespace tunnelsvc::testing {
namespace {

using namespace std::chrono_literals;

// Serves as the link name and also as the name of the service that is asked to stop when the link
// name is taken.
const std::string kName = "orbelan_client";

// Tests go on changing the world after the engine is made and expect it to notice. Engines are
// locals of the test body, so they are gone before the world and the log they use.
class WireGuardEngineTest : public ::testing::Test {
 protected:
  std::unique_ptr<WireGuardEngine> makeEngine() { return std::make_unique<WireGuardEngine>(log.sink(), world.system()); }

  // Copied under the lock, because an engine on another thread may be adding calls.
  std::vector<std::string> calls() {
    std::lock_guard l(world.library->lock);
    return world.library->calls;
  }
  std::vector<std::string> netCalls() {
    std::lock_guard l(world.network->lock);
    return world.network->calls;
  }
  // Gives the position of the first match, or -1 when there is none. Network calls are mirrored
  // into the same list with the prefix "net:", which lets a test compare their order with that of
  // the library calls.
  int indexOf(const std::string& call) {
    auto all = calls();
    auto it = std::find(all.begin(), all.end(), call);
    return it == all.end() ? -1 : int(it - all.begin());
  }

  FakeWireGuardWorld world;
  LogCapture log;
};

TEST_F(WireGuardEngineTest, FullTunnelStartBypassesFirstThenConfiguresAndStopUndoesAll) {
  auto engine = makeEngine();
  auto config = sampleConfig({"0.0.0.0/0"});
  // A second target beside the endpoint, which is why two bypass routes are expected below.
  config.managerIps = {ip("198.51.100.9")};
  std::string error;
  ASSERT_TRUE(engine->start(config, kName, &error)) << error;
  EXPECT_TRUE(engine->isRunning());
  EXPECT_TRUE(engine->isAdapterUp());

  // Bypass routes exist before the driver gets a configuration that captures them.
  EXPECT_LT(indexOf("net:bypass 203.0.113.7"), indexOf("WireGuardSetConfiguration"));
  EXPECT_LT(indexOf("net:bypass 198.51.100.9"), indexOf("WireGuardSetConfiguration"));
  EXPECT_LT(indexOf("WireGuardSetConfiguration"), indexOf("WireGuardSetAdapterState"));
  EXPECT_LT(indexOf("WireGuardSetAdapterState"), indexOf("net:apply"));
  // The loop warning is the last network step of a start and names the endpoint before the
  // managers.
  EXPECT_EQ(netCalls().back(), "warn 203.0.113.7 198.51.100.9");
  EXPECT_TRUE(log.contains("wgengine: adapter created, driver 1.2"));
  EXPECT_TRUE(log.contains("wgengine: installed 2 bypass route(s) because AllowedIPs would capture them"));
  EXPECT_EQ(log.countPrefix("wgengine: warning: AllowedIPs covers 4294967296 addresses (>= half of IPv4)"), 1);
  // The fake library numbers its interfaces from 40, so the first adapter gets 40.
  EXPECT_TRUE(log.contains("wgengine: started, ifLuid=40 (interface index of link orbelan_client)"));
  EXPECT_NE(world.library->lastRequest().find("allowed_ip=0.0.0.0/0\n"), std::string::npos);

  engine->stop();
  EXPECT_FALSE(engine->isRunning());
  EXPECT_EQ(world.library->openAdapters(), 0);
  // After the teardown the configurator is destroyed too, which the count of live ones shows.
  EXPECT_EQ(netCalls().back(), "teardown");
  EXPECT_EQ(world.network->alive, 0);
  EXPECT_EQ(log.lines().back(), "wgengine: stopped");
  engine->stop();  // harmless when nothing runs
}

TEST_F(WireGuardEngineTest, SplitTunnelMakesNoBypassRoute) {
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start(sampleConfig({"10.0.0.0/8"}), kName, nullptr));
  for (const auto& call : netCalls()) {
    EXPECT_EQ(call.rfind("bypass", 0), std::string::npos) << call;
    EXPECT_EQ(call.rfind("drop", 0), std::string::npos) << call;
  }
  EXPECT_EQ(log.countPrefix("wgengine: installed"), 0);
}

TEST_F(WireGuardEngineTest, CoverageWarningFromHalfOfTheAddressSpace) {
  struct Case {
    const char* allowed;
    int warnings;
    const char* count;
  };
  // The limit is inclusive: a /1 covers exactly half of the 4294967296 addresses and warns, while
  // a /2 covers a quarter and does not.
  for (const Case& c : {Case{"0.0.0.0/0", 1, "4294967296"}, Case{"0.0.0.0/1", 1, "2147483648"},
                        Case{"0.0.0.0/2", 0, ""}}) {
    LogCapture caseLog;
    FakeWireGuardWorld caseWorld;
    WireGuardEngine engine(caseLog.sink(), caseWorld.system());
    ASSERT_TRUE(engine.start(sampleConfig({c.allowed}), kName, nullptr)) << c.allowed;
    EXPECT_EQ(caseLog.countPrefix("wgengine: warning: AllowedIPs covers "), c.warnings) << c.allowed;
    if (c.warnings)
      EXPECT_EQ(caseLog.countPrefix(std::string("wgengine: warning: AllowedIPs covers ") + c.count + " addresses"), 1);
  }
}

TEST_F(WireGuardEngineTest, SecondStartIsRefusedAndLeavesTheTunnel) {
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start(sampleConfig(), kName, nullptr));
  auto before = calls().size();
  std::string error;
  EXPECT_FALSE(engine->start(sampleConfig(), kName, &error));
  EXPECT_EQ(error, "adapter already exists");
  // The refusal comes before the first library call, so the running tunnel is not disturbed.
  EXPECT_EQ(calls().size(), before);
  EXPECT_TRUE(engine->isAdapterUp());
}

TEST_F(WireGuardEngineTest, MissingLibrary) {
  auto system = world.system();
  system.loadLibrary = fakeLoader(nullptr, {}, ENOENT);
  WireGuardEngine engine(log.sink(), system);
  std::string error;
  EXPECT_FALSE(engine.start(sampleConfig(), kName, &error));
  EXPECT_EQ(error, "wireguardApiMissing");
  EXPECT_FALSE(engine.isRunning());
}

TEST_F(WireGuardEngineTest, FailedStartClosesTheAdapterAndTearsDown) {
  struct Case {
    const char* name;
    std::function<void(FakeWireGuardWorld&)> arrange;
    std::string error;
    // What failed on this machine, in the service log beside the error text.
    std::string line = {};
  };
  // Each case breaks a single step. The error text goes back to the caller, while the optional
  // line is what the log must add about the system call behind it, such as EINVAL as 22 with its
  // description.
  const Case cases[] = {
      {"bypass", [](auto& w) { w.network->failBypass = true; }, "bypassApplyFailed"},
      {"drop", [](auto& w) { w.network->failDrop = true; }, "bypassApplyFailed"},
      {"set", [](auto& w) { w.library->setConfigError = EINVAL; }, "SetConfiguration failed, err=22",
       "wgengine: the set request on wireguard-go's UAPI socket failed: Invalid argument"},
      {"get", [](auto& w) { w.library->getConfigError = EPIPE; }, "GetConfiguration failed, err=32",
       "wgengine: the get request on wireguard-go's UAPI socket failed: Broken pipe"},
      {"peers", [](auto& w) { w.library->extraPeersInReadBack = 1; }, "driver reports 2 peers, expected 1"},
      {"key", [](auto& w) { w.library->wrongPeerKeyInReadBack = true; }, "driver peer public key mismatch"},
      {"up", [](auto& w) { w.library->setStateError = EPERM; }, "SetAdapterState(UP) failed, err=1",
       "wgengine: setting the WireGuard link (interface index 40) up failed: Operation not permitted"},
      {"network", [](auto& w) { w.network->failApply = true; }, "networkApplyFailed"},
      {"create", [](auto& w) { w.library->createError = EACCES; }, "CreateAdapter failed, err=13",
       "wgengine: starting wireguard-go for link orbelan_client failed: Permission denied"},
  };
  for (const auto& c : cases) {
    FakeWireGuardWorld w;
    c.arrange(w);
    LogCapture caseLog;
    WireGuardEngine engine(caseLog.sink(), w.system());
    std::string error;
    // The full tunnel captures the endpoint; with a split tunnel the bypass and drop steps would
    // not run and their cases could not fail.
    EXPECT_FALSE(engine.start(sampleConfig({"0.0.0.0/0"}), kName, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_FALSE(engine.isRunning()) << c.name;
    EXPECT_EQ(w.library->openAdapters(), 0) << c.name;
    EXPECT_EQ(w.network->alive, 0) << c.name;
    // A start that failed before it made a configurator has nothing to tear down, and calling
    // back() on its empty call list would be undefined.
    if (w.network->created > 0) EXPECT_EQ(w.network->calls.back(), "teardown") << c.name;
    if (!c.line.empty()) EXPECT_TRUE(caseLog.contains(c.line)) << c.name;
  }
}

TEST_F(WireGuardEngineTest, AdapterThatFallsBackDownIsConfiguredOnceMore) {
  world.library->reportDownAfterUp = 1;
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start(sampleConfig(), kName, nullptr));
  EXPECT_TRUE(log.contains("wgengine: adapter fell back to DOWN, reinitializing"));
  // One configuration from the normal start and one from the repeat after the adapter was reported
  // down.
  EXPECT_EQ(world.library->countCalls("WireGuardSetConfiguration"), 2);

  FakeWireGuardWorld failing;
  failing.library->reportDownAfterUp = 1;
  failing.library->setStateError = EIO;
  // The first "up" succeeds and the one during the repeat fails. The caller then gets the error of
  // the repeat as a whole, not that of the state call.
  failing.library->upSuccesses = 1;
  WireGuardEngine second(nullptr, failing.system());
  std::string error;
  EXPECT_FALSE(second.start(sampleConfig(), kName, &error));
  EXPECT_EQ(error, "reinitializeAfterDownFailed");
  EXPECT_EQ(failing.library->openAdapters(), 0);
}

TEST_F(WireGuardEngineTest, NameTakenByAnotherInstallationThatGoesAway) {
  world.library->foreignNames[kName] = 3;  // vanishes after a few looks
  auto engine = makeEngine();
  std::string error;
  ASSERT_TRUE(engine->start(sampleConfig(), kName, &error)) << error;
  EXPECT_TRUE(log.contains("wgengine: adapter name is taken, stopping the legacy service"));
  EXPECT_TRUE(log.contains("wgengine: adapter created after clearing the conflict"));
  std::lock_guard l(world.services->lock);
  EXPECT_NE(std::find(world.services->calls.begin(), world.services->calls.end(), "stop orbelan_client"),
            world.services->calls.end());
}

TEST_F(WireGuardEngineTest, NameStillTakenReportsTheFirstError) {
  world.library->foreignNames[kName] = -1;
  world.services->available = false;
  auto engine = makeEngine();
  auto started = *world.clock;
  std::string error;
  EXPECT_FALSE(engine->start(sampleConfig(), kName, &error));
  // 17 is EEXIST from the creation attempt. The refused connection to the service manager, 111, is
  // only logged and must not take its place.
  EXPECT_EQ(error, "CreateAdapter failed, err=17");
  EXPECT_TRUE(log.contains("wgengine: OpenSCManager failed err=111: asking systemd over the system bus to stop "
                           "orbelan_client.service failed: Connection refused"));
  EXPECT_TRUE(log.contains("wgengine: starting wireguard-go for link orbelan_client failed: File exists"));
  EXPECT_TRUE(log.contains("wgengine: adapter name still taken after stopping service"));
  // One attempt finds the conflict and a second follows the wait, even though the service could
  // not be stopped.
  EXPECT_EQ(world.library->countCalls("WireGuardCreateAdapter"), 2);
  // Measured on the fake clock, so the wait of five seconds takes no real time. The upper bound
  // catches a loop that keeps polling beyond it.
  auto waited = *world.clock - started;
  EXPECT_GE(waited, 5000ms);
  EXPECT_LT(waited, 5500ms);
  EXPECT_EQ(world.library->openAdapters(), 0);
}

TEST_F(WireGuardEngineTest, DriverUpdateKeepsBypassRoutesAndCountsOn) {
  auto engine = makeEngine();
  auto config = sampleConfig({"0.0.0.0/0"});
  ASSERT_TRUE(engine->start(config, kName, nullptr));
  world.library->rxBytes = 100;
  world.library->txBytes = 50;
  EXPECT_EQ(engine->rxBytes(), 100u);
  EXPECT_EQ(engine->txBytes(), 50u);

  auto bypassCalls = [&] {
    int n = 0;
    for (auto& c : netCalls()) n += c.rfind("bypass", 0) == 0;
    return n;
  };
  // The keepalive changes neither the targets nor the routes, so the update must not touch a
  // bypass route that is in place.
  const int bypassBefore = bypassCalls();
  config.driver.persistentKeepalive = 25;
  std::string error;
  ASSERT_TRUE(engine->applyDriverUpdate(config, &error)) << error;
  EXPECT_EQ(bypassCalls(), bypassBefore);
  EXPECT_NE(world.library->lastRequest().find("persistent_keepalive_interval=25\n"), std::string::npos);
  EXPECT_TRUE(log.contains("wgengine: driver config updated in place"));

  // The replaced peer starts from zero; the engine carries the earlier bytes.
  world.library->rxBytes = 30;
  world.library->txBytes = 5;
  // The engine adds the replaced peer's bytes to the new one's: 100 + 30 = 130 received and 50 + 5
  // = 55 sent.
  EXPECT_EQ(engine->rxBytes(), 130u);
  EXPECT_EQ(engine->txBytes(), 55u);
  engine->stop();
  // The totals stay readable after the adapter is gone; only the next start sets them back.
  EXPECT_EQ(engine->rxBytes(), 130u);
  EXPECT_EQ(engine->txBytes(), 55u);

  // With the driver's counters at zero, anything but zero after the restart could only come from
  // totals the engine failed to reset.
  world.library->rxBytes = 0;
  world.library->txBytes = 0;
  ASSERT_TRUE(engine->start(config, kName, nullptr));
  EXPECT_EQ(engine->rxBytes(), 0u);
}

TEST_F(WireGuardEngineTest, NetworkUpdateReappliesInPlace) {
  auto engine = makeEngine();
  auto config = sampleConfig();
  ASSERT_TRUE(engine->start(config, kName, nullptr));
  config.dnsServers = {ip("10.7.0.53")};
  std::string error;
  ASSERT_TRUE(engine->applyNetworkUpdate(config, &error)) << error;
  EXPECT_EQ(world.network->applied.back().dnsServers, std::vector<std::string>{"10.7.0.53"});
  // Still the one creation from the start: the settings changed without a new adapter.
  EXPECT_EQ(world.library->countCalls("WireGuardCreateAdapter"), 1);
  EXPECT_TRUE(log.contains("wgengine: network config rebuilt in place"));

  world.network->failReapply = true;
  EXPECT_FALSE(engine->applyNetworkUpdate(config, &error));
  EXPECT_EQ(error, "networkUpdateFailed");
  EXPECT_TRUE(engine->isRunning());  // the orchestrator decides what follows

  world.network->failReapply = false;
  // Reapplying works again here, so the changed interface index alone has to fail the update.
  world.library->changeIfIndexOnRead = true;
  EXPECT_FALSE(engine->applyNetworkUpdate(config, &error));
  EXPECT_EQ(error, "adapter luid changed during update");
}

TEST_F(WireGuardEngineTest, HotUpdatesNeedARunningAdapter) {
  auto engine = makeEngine();
  std::string error;
  EXPECT_FALSE(engine->applyDriverUpdate(sampleConfig(), &error));
  EXPECT_EQ(error, "hotUpdatePreconditionFailed");
  // Cleared so that the second check cannot pass on the text left by the first call.
  error.clear();
  EXPECT_FALSE(engine->applyNetworkUpdate(sampleConfig(), &error));
  EXPECT_EQ(error, "hotUpdatePreconditionFailed");
  EXPECT_FALSE(engine->refreshAutoMtu());
}

TEST_F(WireGuardEngineTest, AutoMtuFollowsThePhysicalPathOnlyWhenAsked) {
  auto engine = makeEngine();
  auto config = sampleConfig();
  config.mtu = 1400;
  ASSERT_TRUE(engine->start(config, kName, nullptr));
  EXPECT_FALSE(engine->refreshAutoMtu());  // fixed MTU
  engine->stop();

  // Zero asks for the automatic MTU. With the fixed 1400 above, refreshAutoMtu left the interface
  // alone.
  config.mtu = 0;
  ASSERT_TRUE(engine->start(config, kName, nullptr));
  *world.interfaceMtu = 1280;
  world.automaticMtu = 1420;
  // True means that the MTU was really changed, here from 1280 to 1420. An equal value, an unknown
  // path and a failed write all give false.
  EXPECT_TRUE(engine->refreshAutoMtu());
  EXPECT_EQ(*world.interfaceMtu, 1420u);
  EXPECT_TRUE(log.contains("wgengine: auto mtu updated to 1420"));
  EXPECT_FALSE(engine->refreshAutoMtu());  // already there
  world.automaticMtu = 0;
  EXPECT_FALSE(engine->refreshAutoMtu());  // no physical default route
  // Differs from the current 1420, so the engine does try to write it and runs into the failure.
  world.automaticMtu = 1300;
  world.failSetMtu = true;
  EXPECT_FALSE(engine->refreshAutoMtu());
  EXPECT_TRUE(log.contains("wgengine: auto mtu update failed"));
}

TEST_F(WireGuardEngineTest, CountersDoNotWaitForAStartInProgress) {
  auto engine = makeEngine();
  world.network->blockApply = true;
  std::thread starter([&] { engine->start(sampleConfig(), kName, nullptr); });
  {
    std::unique_lock l(world.network->lock);
    // Waits until the start is known to be inside apply. Without this the reads below could run
    // before the start has taken its lock and would prove nothing.
    world.network->changed.wait(l, [&] { return world.network->applyEntered; });
  }
  // The start holds the engine's lock inside the network apply.
  EXPECT_EQ(engine->rxBytes(), 0u);
  // Counters that waited for that lock would hang here for good, because apply is released only
  // after these reads.
  EXPECT_EQ(engine->txBytes(), 0u);
  {
    std::lock_guard l(world.network->lock);
    world.network->release = true;
  }
  world.network->changed.notify_all();
  starter.join();
  EXPECT_TRUE(engine->isRunning());
}

// Nothing calls stop: the destructor alone has to close the adapter and let go of the
// configurator.
TEST_F(WireGuardEngineTest, DestroyingARunningEngineTakesTheTunnelDown) {
  {
    auto engine = makeEngine();
    ASSERT_TRUE(engine->start(sampleConfig(), kName, nullptr));
  }
  EXPECT_EQ(world.library->openAdapters(), 0);
  EXPECT_EQ(world.network->alive, 0);
}

// wireguard-go does not keep its own packets off the tunnel: whenever the
// allowed IPs capture the endpoint, a drop route holds them back while no bypass
// route exists, and it follows the endpoint.
TEST_F(WireGuardEngineTest, ACapturedEndpointIsHeldOffTheTunnelWhileItHasNoBypass) {
  auto engine = makeEngine();
  auto config = sampleConfig({"203.0.113.0/24"});  // a split tunnel that covers the endpoint
  config.managerIps = {ip("203.0.113.9")};
  ASSERT_TRUE(engine->start(config, kName, nullptr));
  auto net = netCalls();
  EXPECT_EQ(std::count(net.begin(), net.end(), "drop 203.0.113.7"), 1);
  EXPECT_EQ(std::count(net.begin(), net.end(), "drop 203.0.113.9"), 0);  // managers do not loop
  // The drop comes first and the configuration last, so the endpoint's packets find no way into
  // the tunnel at any point in between.
  EXPECT_LT(indexOf("net:drop 203.0.113.7"), indexOf("net:bypass 203.0.113.7"));
  EXPECT_LT(indexOf("net:bypass 203.0.113.7"), indexOf("WireGuardSetConfiguration"));

  // A new endpoint moves the drop with it.
  auto moved = config;
  moved.endpointBypassIp = ip("203.0.113.8");
  // The endpoint address is held in two places, and the driver and the routes have to agree on it.
  std::memcpy(&moved.driver.endpoint.ipv4.sin_addr, moved.endpointBypassIp.data(), 4);
  world.network->calls.clear();
  ASSERT_TRUE(engine->applyDriverUpdate(moved, nullptr));
  // The old drop is removed, and the new one stands before its bypass is attempted. As the list of
  // targets has changed, the manager's route is refreshed as well.
  EXPECT_EQ(netCalls(), (std::vector<std::string>{"undrop 203.0.113.7", "drop 203.0.113.8", "bypass 203.0.113.8",
                                                  "bypass 203.0.113.9"}));

  // An endpoint the tunnel no longer captures needs none.
  world.network->calls.clear();
  ASSERT_TRUE(engine->applyDriverUpdate(sampleConfig({"10.0.0.0/8"}), nullptr));
  EXPECT_EQ(netCalls(), (std::vector<std::string>{"undrop 203.0.113.8"}));
}

TEST_F(WireGuardEngineTest, FollowingThePathRestoresLostBypassRoutesAndResendsTheEndpoint) {
  auto engine = makeEngine();
  auto config = sampleConfig({"0.0.0.0/0"});
  config.managerIps = {ip("198.51.100.9")};
  ASSERT_TRUE(engine->start(config, kName, nullptr));
  world.library->txBytes = 700;
  const std::string endpointAgain =
      "set=1\npublic_key=" + platform::keyToHex(config.driver.peerPublicKey) + "\nendpoint=203.0.113.7:51820\n\n";

  // Routes in place: a path report only gives the driver its endpoint again,
  // which keeps the peer and its counters.
  world.network->calls.clear();
  EXPECT_TRUE(engine->followPhysicalPath());
  EXPECT_TRUE(netCalls().empty());
  // This request carries no private key and no replace_peers, which is why the fake files it as
  // partial.
  EXPECT_EQ(world.library->lastPartialRequest(), endpointAgain);
  EXPECT_EQ(engine->txBytes(), 700u);

  // The link went down and took the endpoint's route with it: the routes follow
  // the new path and the peer is made anew, so that the next handshake is ours
  // and leaves by that path; the counters carry on from what the old peer counted.
  world.network->bypassInPlace.erase("203.0.113.7");
  EXPECT_TRUE(engine->followPhysicalPath());
  // One lost route is enough to refresh all targets, and the drop is set again before the
  // endpoint's bypass is tried.
  EXPECT_EQ(netCalls(), (std::vector<std::string>{"drop 203.0.113.7", "bypass 203.0.113.7", "bypass 198.51.100.9"}));
  EXPECT_TRUE(log.contains("wgengine: 2 bypass route(s) follow the physical path"));
  const std::string key = platform::keyToHex(config.driver.peerPublicKey);
  // Removes the peer and adds it again within one request. Removal discards its settings, so
  // keepalive and allowed IPs are sent once more, while the device keeps its private key because
  // none is given.
  EXPECT_EQ(world.library->lastPartialRequest(),
            "set=1\npublic_key=" + key + "\nremove=true\npublic_key=" + key +
                "\nendpoint=203.0.113.7:51820\npersistent_keepalive_interval=" +
                std::to_string(config.driver.persistentKeepalive) + "\nreplace_allowed_ips=true\nallowed_ip=0.0.0.0/0\n\n");
  EXPECT_EQ(engine->txBytes(), 700u);
  world.library->txBytes = 50;
  // 700 from the removed peer plus 50 from the new one.
  EXPECT_EQ(engine->txBytes(), 750u);

  // The same configuration again: the record equals the list, the system's table decides.
  world.network->calls.clear();
  ASSERT_TRUE(engine->applyDriverUpdate(config, nullptr));
  EXPECT_TRUE(netCalls().empty());
  world.network->bypassInPlace.erase("198.51.100.9");
  ASSERT_TRUE(engine->applyDriverUpdate(config, nullptr));
  // The configuration is the same as before, yet the manager's missing route makes the update
  // refresh every target, the endpoint included.
  EXPECT_EQ(netCalls(), (std::vector<std::string>{"drop 203.0.113.7", "bypass 203.0.113.7", "bypass 198.51.100.9"}));

  // No physical path: every target is tried and the failure logged; the tunnel stays.
  world.network->bypassInPlace.clear();
  world.network->failBypass = true;
  world.network->calls.clear();
  EXPECT_FALSE(engine->followPhysicalPath());
  EXPECT_EQ(netCalls(), (std::vector<std::string>{"drop 203.0.113.7", "bypass 203.0.113.7", "bypass 198.51.100.9"}));
  EXPECT_TRUE(log.contains("wgengine: bypass refresh failed for 203.0.113.7"));
  EXPECT_TRUE(log.contains("wgengine: bypass refresh failed for 198.51.100.9"));
  EXPECT_TRUE(engine->isRunning());

  world.network->failBypass = false;
  const auto txBeforeFailures = engine->txBytes();
  world.library->setConfigError = EIO;
  // The routes are still missing, so this call restores them and then fails while renewing the
  // peer. The next call finds them in place and fails at the plain endpoint request, which
  // explains the two different log lines.
  EXPECT_FALSE(engine->followPhysicalPath());
  EXPECT_TRUE(log.contains("wgengine: peer renewal failed, err=5"));
  EXPECT_FALSE(engine->followPhysicalPath());
  EXPECT_TRUE(log.contains("wgengine: endpoint refresh failed, err=5"));
  world.library->setConfigError = 0;
  EXPECT_EQ(engine->txBytes(), txBeforeFailures);  // a failed renewal counts nothing twice

  engine->stop();
  EXPECT_FALSE(engine->followPhysicalPath());
}

// After a renewal our handshake may cross one of the peer's: both ends answer
// the other's initiation, drop the answer to their own and count bytes both
// ways, yet no handshake completes. Or a handshake completes under an index the
// other end does not use, and data goes out with nothing coming back. Each check
// sees what the driver reports; a renewal of the watch's own waits for a random
// pause (the next call), and the renewed peer counts from zero again.
TEST_F(WireGuardEngineTest, ARenewedPeerIsJudgedByItsHandshakeAndTheDataComingBack) {
  // What the driver reports just before one check, and what that check has to answer.
  struct Check {
    std::uint64_t rx, tx;
    std::int64_t handshake;
    char outcome;  // 'C': check again in 2 s; 'P': renew after the pause; 'E': the watch ends
  };
  struct Case {
    const char* name;
    std::vector<Check> checks;
    bool givesUp = false;  // the watch ran out of renewals of its own
  };
  constexpr std::int64_t H = 1700000000, H2 = 1700000007;
  // Bytes both ways without a handshake, such as 240 in and 296 out, call for a renewal at the
  // first look. After a handshake the sign is sent bytes rising from 180 to 1200 while received
  // ones stay at 92. Counters that stand still prove nothing wrong, so the watch simply ends at
  // the third look.
  const std::vector<Case> cases = {
      {"handshake, then data both ways", {{180, 300, H, 'C'}, {900, 1200, H, 'E'}}},
      {"nothing sent", {{0, 0, 0, 'C'}, {0, 0, 0, 'C'}, {0, 0, 0, 'E'}}},
      {"a quiet tunnel after its handshake", {{92, 180, H, 'C'}, {92, 180, H, 'C'}, {92, 180, H, 'E'}}},
      {"crossed handshakes, then one of ours alone",
       {{240, 296, 0, 'P'}, {92, 180, H2, 'C'}, {700, 900, H2, 'E'}}},
      {"a handshake, then nothing comes back", {{92, 180, H, 'C'}, {92, 1200, H, 'P'}, {92, 180, H2, 'C'},
                                                 {500, 800, H2, 'E'}}},
      {"crossed every time",
       {{240, 296, 0, 'P'}, {240, 296, 0, 'P'}, {388, 444, 0, 'P'}, {240, 296, 0, 'E'}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWireGuardWorld fresh;
    // Replaces the shared fakes, so recorded calls, routes and counters start afresh. The engine
    // of the previous case is already destroyed by then.
    world = fresh;
    LogCapture caseLog;
    WireGuardEngine engine(caseLog.sink(), world.system());
    ASSERT_TRUE(engine.start(sampleConfig({"0.0.0.0/0"}), kName, nullptr));
    // A path report whose routes are in place renews nothing and watches nothing.
    EXPECT_TRUE(engine.followPhysicalPath());
    EXPECT_FALSE(engine.renewedPeerWatched());
    EXPECT_EQ(engine.checkRenewedPeer(), std::nullopt);

    // A missing endpoint route is what makes followPhysicalPath renew the peer and start the
    // watch; the call above had its routes in place and did neither.
    world.network->bypassInPlace.erase("203.0.113.7");
    ASSERT_TRUE(engine.followPhysicalPath());
    EXPECT_TRUE(engine.renewedPeerWatched());
    std::uint64_t rxCounted = 0, txCounted = 0;  // what the peers made anew counted
    for (std::size_t i = 0; i < c.checks.size(); ++i) {
      const Check& check = c.checks[i];
      SCOPED_TRACE(i);
      world.library->rxBytes = check.rx;
      world.library->txBytes = check.tx;
      world.library->lastHandshakeSec = check.handshake;
      const int renewals = world.library->countCalls("WireGuardSetConfiguration");
      const auto next = engine.checkRenewedPeer();
      // A check that finds trouble only returns the pause. The renewal itself is sent by the
      // following call.
      EXPECT_EQ(world.library->countCalls("WireGuardSetConfiguration"), renewals);  // never without the pause
      switch (check.outcome) {
        case 'C': EXPECT_EQ(next, std::chrono::milliseconds(2000)); break;
        case 'E': EXPECT_EQ(next, std::nullopt); break;
        case 'P': {
          // The fake world's renewalPause, a fixed value in place of a random one so that it can
          // be compared.
          EXPECT_EQ(next, std::chrono::milliseconds(420));
          EXPECT_TRUE(engine.renewedPeerWatched());
          // Added up before the next call removes this peer. In the last case the three renewals
          // bring received bytes to 240 + 240 + 388 = 868.
          rxCounted += check.rx;
          txCounted += check.tx;
          // The call after the pause renews the peer and checks it again later.
          EXPECT_EQ(engine.checkRenewedPeer(), std::chrono::milliseconds(2000));
          // A renewal is exactly one configuration call, and the remove line checked next tells it
          // from a plain endpoint refresh.
          EXPECT_EQ(world.library->countCalls("WireGuardSetConfiguration"), renewals + 1);
          EXPECT_NE(world.library->lastPartialRequest().find("\nremove=true\n"), std::string::npos);
          EXPECT_EQ(engine.txBytes(), txCounted);  // nothing counted is lost with the old peer
          EXPECT_EQ(engine.rxBytes(), rxCounted);
          break;
        }
      }
    }
    EXPECT_FALSE(engine.renewedPeerWatched());
    EXPECT_EQ(engine.checkRenewedPeer(), std::nullopt);
    int renewedAgain = 0;
    // Each renewal must have logged one line, whichever of the two reasons it gives, so the two
    // counts are added.
    for (const Check& check : c.checks) renewedAgain += check.outcome == 'P';
    const char* renewing = " over the renewed peer, renewing it once more in 420 ms";
    EXPECT_EQ(caseLog.countPrefix(std::string("wgengine: no handshake completed") + renewing) +
                  caseLog.countPrefix(std::string("wgengine: no data came back") + renewing),
              renewedAgain);
    // The engine renews three times by itself. In the last case the fourth bad check ends the
    // watch with this warning instead of another pause.
    EXPECT_EQ(caseLog.countPrefix("wgengine: warning: no handshake completed over the renewed peer after 3 more "
                                  "renewals; wireguard-go's own retries go on"),
              c.givesUp ? 1 : 0);
  }
}

TEST_F(WireGuardEngineTest, TheWatchOverARenewedPeerEndsWithTheTunnelOrANewPeer) {
  auto engine = makeEngine();
  const auto config = sampleConfig({"0.0.0.0/0"});
  ASSERT_TRUE(engine->start(config, kName, nullptr));
  world.network->bypassInPlace.erase("203.0.113.7");
  ASSERT_TRUE(engine->followPhysicalPath());
  // The optional holds a delay, so the watch is running before the update that must end it.
  EXPECT_TRUE(engine->checkRenewedPeer());
  // A new configuration brings a new peer with a handshake of its own.
  ASSERT_TRUE(engine->applyDriverUpdate(config, nullptr));
  EXPECT_FALSE(engine->renewedPeerWatched());
  // Bytes sent without a handshake must not bring the ended watch back.
  world.library->txBytes = 5000;
  EXPECT_EQ(engine->checkRenewedPeer(), std::nullopt);

  world.network->bypassInPlace.erase("203.0.113.7");
  ASSERT_TRUE(engine->followPhysicalPath());
  EXPECT_TRUE(engine->checkRenewedPeer());
  engine->stop();
  EXPECT_FALSE(engine->renewedPeerWatched());
  EXPECT_EQ(engine->checkRenewedPeer(), std::nullopt);
  // Neither way of ending the watch may log as though the peer had needed another renewal.
  EXPECT_EQ(log.countPrefix("wgengine: no handshake completed"), 0);
}

}  // namespace
}  // namespace tunnelsvc::testing
