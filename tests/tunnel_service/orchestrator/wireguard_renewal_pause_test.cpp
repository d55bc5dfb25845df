// The WireGuard engine the service builds, over a fake adapter library and
// network, driven by the orchestrator on its test clock: the pause before the
// watch renews a peer once more is the service's own draw.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "tests/tunnel_service/engines/wireguard/fake_wireguard_system.h"
#include "tests/tunnel_service/engines/wireguard/log_capture.h"
#include "tests/tunnel_service/orchestrator/orchestrator_harness.h"
#include "tunnel_service/engines/wireguard/wireguard_engine_default_system.h"
#include "tunnel_service/orchestrator/real_engines.h"

namespace tunnelsvc::testing {
namespace {

// Polls (real time, bounded) until `done` holds.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Crossed handshakes at every check: bytes go both ways, none completes. Each
// path change renews the peer and then renews it three more times, each after
// a pause of 150 to 650 ms that the orchestrator waits on its clock; the check
// after the last gives up.
TEST(OrchestratorWireGuardPath, TheWatchRenewsOnceMoreAfterAShortRandomPause) {
  FakeWireGuardWorld world;
  // What the driver reports of a renewed peer (which counts from zero) at the next check.
  const auto crossed = [&world] {
    std::lock_guard lock(world.library->lock);
    world.library->rxBytes = 240;
    world.library->txBytes = 296;
    world.library->lastHandshakeSec = 0;
  };
  WireGuardEngineSystem system = world.system();
  system.renewalPause = defaultWireGuardEngineSystem(nullptr, NetcfgBackends{}).renewalPause;
  LogCapture engineLog;
  OrchestratorHarness h(true, true, makeRealWireGuardEngine(engineLog.sink(), std::move(system)));
  ASSERT_TRUE(h.started);
  ASSERT_TRUE(h.orch->applyWireGuardConfig(
      wgConfigWith([](WireGuardTunnelConfig& c) { c.driver.allowedIps = {Ipv4Prefix{{0, 0, 0, 0}, 0}}; }), 1));
  h.flush();
  ASSERT_TRUE(engineLog.countPrefix("wgengine: started") == 1) << engineLog.text();

  const auto renewals = [&world] { return world.library->countCalls("WireGuardSetConfiguration"); };
  std::size_t waitsSeen = h.clock->delays().size();
  // The next wait the worker begins on the clock, in ms; -1 when none begins.
  const auto nextWait = [&]() -> std::int64_t {
    if (!h.clock->waitForDelays(waitsSeen + 1)) return -1;
    return h.clock->delays().at(waitsSeen++);
  };
  const std::string gaveUp =
      "wgengine: warning: no handshake completed over the renewed peer after 3 more renewals; wireguard-go's own "
      "retries go on";

  std::vector<std::int64_t> pauses;
  for (int change = 1; change <= 4; ++change) {
    SCOPED_TRACE(change);
    {
      // The system drops the bypass routes together with the old link.
      std::lock_guard lock(world.network->lock);
      world.network->bypassInPlace.clear();
    }
    h.monitor().fireChange(change % 2 == 1 ? "if=4 gw=192.168.2.1 mtu=1400" : "if=3 gw=192.168.1.1 mtu=1500");
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(nextWait(), 2000) << engineLog.text();
      const int before = renewals();
      crossed();
      h.clock->advance(2000);
      const std::int64_t pause = nextWait();
      pauses.push_back(pause);
      ASSERT_GE(pause, 150) << engineLog.text();
      ASSERT_LE(pause, 650) << engineLog.text();
      h.clock->advance(pause - 1);
      h.flush();
      EXPECT_EQ(renewals(), before);  // not before its time
      h.clock->advance(1);
      ASSERT_TRUE(waitFor([&] { return renewals() == before + 1; }));
    }
    ASSERT_EQ(nextWait(), 2000);
    crossed();
    h.clock->advance(2000);
    ASSERT_TRUE(waitFor([&] { return engineLog.countPrefix(gaveUp) == change; })) << engineLog.text();
  }
  // Drawn, not fixed: twelve equal pauses would keep the peer's beat.
  EXPECT_NE(std::count(pauses.begin(), pauses.end(), pauses.front()), std::ptrdiff_t(pauses.size()));
}

}  // namespace
}  // namespace tunnelsvc::testing
