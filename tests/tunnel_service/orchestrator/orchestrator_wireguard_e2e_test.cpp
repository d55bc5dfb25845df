// End to end through the request path: a WireGuard tunnel from the
// orchestrator over the real engine to a `wireguard-go` peer in another namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/support/root_guard.h"
#include "tests/tunnel_service/engines/wireguard/wireguard_peer_fixture.h"
#include "tunnel_service/orchestrator/runtime_binding.h"

namespace tunnelsvc::testing {
namespace {

// Drives one WireGuard tunnel through its whole life with request messages, as a client would:
// apply, ping, a second apply that changes only the keepalive, then stop. A request's reply says
// only that it was accepted, so the test polls the published events and the log for the outcome
// before it checks anything. Both are filled by callbacks under one mutex and read as copies. The
// address and route dump taken first must match the one taken after shutdown.
Message request(std::string type, std::vector<std::pair<std::string, std::string>> fields = {},
                const WireGuardKey* blob = nullptr) {
  Message m;
  m.type = std::move(type);
  for (auto& [k, v] : fields) m.addField(k, v);
  if (blob) m.blob.assign(blob->begin(), blob->end());
  return m;
}

TEST(OrchestratorWireGuardEndToEnd, ApplyConnectsCountsTrafficUpdatesInPlaceAndStopRestores) {
  ORBELAN_REQUIRE_ROOT();
  WireGuardPeerFixture net;
  ASSERT_TRUE(net.ok());
  const std::string before = net.client.dumpAddressesAndRoutes();
  // A new thread inherits the network namespace of the thread that creates it, so the entry comes
  // before the orchestrator is built and started.
  testsupport::ScopedNetnsEntry inside(net.client);
  ASSERT_TRUE(inside.ok());

  // The callbacks capture these locals by reference, so they are declared before the orchestrator
  // and outlive it.
  std::mutex mutex;
  std::vector<std::string> events;
  std::string log;
  LogSink sink = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    log += line + "\n";
  };
  ServiceRuntimeParts parts;
  bindOrchestratorRuntime(parts);
  auto orchestrator = parts.makeOrchestrator(sink, parts.makeStatePublisher(
                                                       [&](const Message& e) {
                                                         std::lock_guard lock(mutex);
                                                         events.push_back(e.stringField("state") + "@" +
                                                                          e.stringField("generation"));
                                                       },
                                                       sink));
  ASSERT_TRUE(orchestrator->start());
  const IpcRequestHandler handle = parts.makeRequestHandler(*orchestrator, sink);
  const auto logText = [&] {
    std::lock_guard lock(mutex);
    return log;
  };

  const auto apply = [&](const char* generation, const char* keepalive) {
    return handle(request("applyConfig",
                          {{"generation", generation},
                           {"provider", "wireguard"},
                           {"peerPublicKey", base64Key(net.peerKeys.publicKey)},
                           {"endpointIp", "10.99.0.2"},
                           {"endpointPort", "51821"},
                           {"allowedIps", "10.100.0.0/24"},
                           {"clientAddress", "10.100.0.2/32"},
                           {"serviceVirtualIp", "10.100.0.1"},
                           {"mtu", "1280"},
                           {"persistentKeepalive", keepalive}},
                          &net.clientKeys.privateKey));
  };
  const auto eventList = [&] {
    std::lock_guard lock(mutex);
    return events;
  };
  const auto waitFor = [&](const std::function<bool()>& done) {
    // Gives up after 400 waits of 50 ms, about 20 seconds, and then tests the condition once more.
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  const auto ping = [&] { return net.client.exec({"ping", "-c", "2", "-i", "0.2", "-W", "2", "10.100.0.1"}).exitCode == 0; };
  const auto counter = [&](const char* field) { return std::stoull(handle(request("getStats")).stringField(field)); };

  ASSERT_EQ(apply("1", "15").stringField("accepted"), "1");
  // Waits for a count rather than for "connected", so a failed start also ends the wait and shows
  // up in the comparison below.
  ASSERT_TRUE(waitFor([&] { return eventList().size() >= 2; })) << logText();
  ASSERT_EQ(eventList(), (std::vector<std::string>{"connecting@1", "connected@1"})) << logText();
  ASSERT_TRUE(ping()) << logText() << net.peerTransfer();
  // Kept as the baseline that the second ping must raise, which also shows that the update did not
  // reset the counters.
  const auto rx = counter("rxBytes"), tx = counter("txBytes");
  EXPECT_GT(rx, 0u);
  EXPECT_GT(tx, 0u);

  // A new keepalive is a driver update in place: no state change, traffic goes on.
  ASSERT_EQ(apply("2", "25").stringField("accepted"), "1");
  // An update in place publishes no event, so the log line is what tells that the worker has
  // applied it.
  ASSERT_TRUE(waitFor([&] { return logText().find("orchestrator: wg hotDriver applied") != std::string::npos; }))
      << logText();
  EXPECT_TRUE(ping());
  EXPECT_GT(counter("rxBytes"), rx);
  EXPECT_GT(counter("txBytes"), tx);
  EXPECT_EQ(eventList().size(), 2u);

  ASSERT_EQ(handle(request("stop", {{"reason", "ipc"}})).stringField("ok"), "1");
  ASSERT_TRUE(waitFor([&] { return eventList().size() >= 4; })) << logText();
  orchestrator->shutdown();
  // The stop events carry generation 2: the second apply took effect as the current generation
  // although it published nothing itself.
  EXPECT_EQ(eventList(), (std::vector<std::string>{"connecting@1", "connected@1", "stopping@2", "stopped@2"}));
  EXPECT_EQ(net.client.dumpAddressesAndRoutes(), before);
}

}  // namespace
}  // namespace tunnelsvc::testing
