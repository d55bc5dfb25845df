// The engine against a real `wireguard-go` peer, across two network namespaces.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/wireguard/uapi_codec.h"
#include "platform/wireguard/uapi_socket.h"
#include "platform/wireguard/wireguard_go_process.h"
#include "tests/support/fake_dns_backend.h"
#include "tests/support/root_guard.h"
#include "tests/tunnel_service/engines/wireguard/log_capture.h"
#include "tests/tunnel_service/engines/wireguard/wireguard_peer_fixture.h"
#include "tunnel_service/engines/wireguard/wireguard_engine.h"
#include "tunnel_service/engines/wireguard/wireguard_engine_default_system.h"
#include "platform/netlink/net_layer.h"

namespace tunnelsvc::testing {
namespace {

// Engine with the real adapter library and rtnetlink, and an in-memory resolver
// (the machine runs no system resolver).
struct ClientEngine {
  explicit ClientEngine(LogCapture& log)
      : dns(std::make_shared<testsupport::FakeDnsBackend>()),
        engine(log.sink(), defaultWireGuardEngineSystem(log.sink(), NetcfgBackends{platform::makeNetlinkLayer(), dns})) {}
  // Must stay declared before the engine: members are built in declaration order, and the engine's
  // initializer uses this pointer.
  std::shared_ptr<testsupport::FakeDnsBackend> dns;
  WireGuardEngine engine;
};

// One reply out of two is enough for exit code 0, so a single lost packet does not fail a test.
bool ping(const testsupport::TestNetns& ns, const char* address) {
  return ns.exec({"ping", "-c", "2", "-i", "0.2", "-W", "2", address}).exitCode == 0;
}

// When the device cannot be read the state keeps its defaults, and callers notice by the missing
// peer.
platform::UapiDeviceState readDevice(const std::string& name) {
  platform::WipedText answer;
  platform::UapiDeviceState state;
  if (platform::uapiGet(name, &answer) == 0) platform::decodeUapiGetAnswer(answer.view(), &state, nullptr);
  return state;
}

TEST(WireGuardEngineNetns, TunnelCarriesTrafficUpdatesInPlaceAndLeavesNothingBehind) {
  ORBELAN_REQUIRE_ROOT();
  WireGuardPeerFixture net;
  ASSERT_TRUE(net.ok());
  // Taken before the engine touches the namespace; the comparison after stop shows that no address
  // or route was left behind or lost.
  const std::string before = net.client.dumpAddressesAndRoutes();
  const std::string name = testsupport::uniqueName("wgc");

  // Entered before the engine is built and left after it is destroyed, as locals go in reverse
  // order. Setup, name lookups and teardown therefore all act on the client's links.
  testsupport::ScopedNetnsEntry inside(net.client);
  ASSERT_TRUE(inside.ok());
  LogCapture log;
  ClientEngine client(log);
  auto config = net.clientConfig("10.99.0.2", {"10.100.0.0/24"});
  std::string error;
  ASSERT_TRUE(client.engine.start(config, name, &error)) << error << "\n" << log.text();
  const unsigned ifIndex = if_nametoindex(name.c_str());
  ASSERT_NE(ifIndex, 0u);
  EXPECT_TRUE(client.engine.isAdapterUp());
  EXPECT_EQ(client.engine.adapterIfIndex(), ifIndex);

  ASSERT_TRUE(ping(net.client, "10.100.0.1")) << net.peerTransfer();
  const auto rx1 = client.engine.rxBytes(), tx1 = client.engine.txBytes();
  EXPECT_GT(rx1, 0u);
  EXPECT_GT(tx1, 0u);

  // A keepalive change is a driver update: same adapter, same interface.
  config.driver.persistentKeepalive = 25;
  ASSERT_TRUE(client.engine.applyDriverUpdate(config, &error)) << error << "\n" << log.text();
  EXPECT_EQ(if_nametoindex(name.c_str()), ifIndex);
  auto device = readDevice(name);
  ASSERT_EQ(device.peers.size(), 1u);
  EXPECT_EQ(device.peers[0].persistentKeepalive, 25);
  ASSERT_TRUE(ping(net.client, "10.100.0.1"));
  // The update replaces the peer, whose counters restart at zero. The total still grows because
  // the engine adds what the earlier peer had counted.
  EXPECT_GT(client.engine.rxBytes(), rx1);
  EXPECT_GT(client.engine.txBytes(), tx1);

  // A DNS change is a network update: the adapter stays, the resolver follows.
  config.dnsServers = {*parseIpv4Address("10.100.0.53")};
  ASSERT_TRUE(client.engine.applyNetworkUpdate(config, &error)) << error << "\n" << log.text();
  EXPECT_EQ(if_nametoindex(name.c_str()), ifIndex);
  EXPECT_EQ(client.dns->link(ifIndex).servers, (std::vector<platform::Ipv4Bytes>{{10, 100, 0, 53}}));
  ASSERT_TRUE(ping(net.client, "10.100.0.1"));
  EXPECT_TRUE(log.contains("wgengine: network config rebuilt in place"));

  const auto rxBeforeStop = client.engine.rxBytes();
  client.engine.stop();
  EXPECT_FALSE(client.engine.isRunning());
  EXPECT_EQ(if_nametoindex(name.c_str()), 0u);
  EXPECT_FALSE(platform::uapiSocketAnswers(name));
  EXPECT_GE(client.engine.rxBytes(), rxBeforeStop);  // the finished adapter's totals
  EXPECT_EQ(net.client.dumpAddressesAndRoutes(), before);
  // Looked up by the old index, since the link itself no longer exists.
  EXPECT_TRUE(client.dns->link(ifIndex).empty());
  // Catches steps that went wrong but were only logged, including those during teardown.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("fail"), std::string::npos) << line;
}

TEST(WireGuardEngineNetns, FullTunnelKeepsTheEndpointOnItsBypassRoute) {
  ORBELAN_REQUIRE_ROOT();
  WireGuardPeerFixture net;
  ASSERT_TRUE(net.ok());
  const std::string before = net.client.dumpAddressesAndRoutes();
  const std::string name = testsupport::uniqueName("wgf");

  testsupport::ScopedNetnsEntry inside(net.client);
  ASSERT_TRUE(inside.ok());
  LogCapture log;
  ClientEngine client(log);
  // 198.18.0.2 is reached through the default route, which both /1 routes would capture.
  auto config = net.clientConfig("198.18.0.2", {"0.0.0.0/1", "128.0.0.0/1"});
  std::string error;
  ASSERT_TRUE(client.engine.start(config, name, &error)) << error << "\n" << log.text();
  EXPECT_TRUE(log.contains("wgengine: installed 1 bypass route(s) because AllowedIPs would capture them"));

  // Asks the kernel which way it would send. The endpoint has to leave by the physical gateway;
  // through the tunnel, the encrypted packets would be fed back into it.
  auto route = net.client.ip({"route", "get", "198.18.0.2"}).output;
  EXPECT_EQ(route.find("dev " + name), std::string::npos) << route;
  EXPECT_NE(route.find("via 10.99.0.2"), std::string::npos) << route;
  auto elsewhere = net.client.ip({"route", "get", "203.0.113.1"}).output;
  EXPECT_NE(elsewhere.find("dev " + name), std::string::npos) << elsewhere;
  ASSERT_TRUE(ping(net.client, "10.100.0.1")) << net.peerTransfer();

  client.engine.stop();
  EXPECT_EQ(net.client.dumpAddressesAndRoutes(), before);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("fail"), std::string::npos) << line;
}

// A configuration the pipe can carry is read back whole, however many allowed
// IPs it has (the read-back of 50,000 is about 1.5 MiB).
TEST(WireGuardEngineNetns, FiftyThousandAllowedIpsConnect) {
  ORBELAN_REQUIRE_ROOT();
  WireGuardPeerFixture net;
  ASSERT_TRUE(net.ok());
  const std::string before = net.client.dumpAddressesAndRoutes();
  const std::string name = testsupport::uniqueName("wgm");

  testsupport::ScopedNetnsEntry inside(net.client);
  ASSERT_TRUE(inside.ok());
  LogCapture log;
  ClientEngine client(log);
  auto config = net.clientConfig("10.99.0.2", {"10.100.0.0/24"});
  // The bound is the size of the list, which already holds the /24, so the total comes to exactly
  // 50,000. The offset runs on across octets: i = 300 gives 10.128.1.44.
  for (std::uint32_t i = 0; config.driver.allowedIps.size() < 50000; ++i) {
    // 10.128.0.0 onwards, one /32 each: clear of the peer's link and the tunnel's own /24.
    const std::uint32_t address = 0x0A800000u + i;
    config.driver.allowedIps.push_back(*parseIpv4Prefix(fmt::format("{}.{}.{}.{}/32", address >> 24,
                                                                    (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                                                                    address & 0xFF)));
  }
  std::string error;
  ASSERT_TRUE(client.engine.start(config, name, &error)) << error << "\n" << log.text();
  // Using at() turns a device without peers into a failed test, where an index would read past the
  // end.
  EXPECT_EQ(readDevice(name).peers.at(0).allowedIps.size(), 50000u);
  ASSERT_TRUE(ping(net.client, "10.100.0.1")) << net.peerTransfer();
  client.engine.stop();
  EXPECT_EQ(net.client.dumpAddressesAndRoutes(), before);
}

TEST(WireGuardEngineNetns, NameHeldByAnotherAdapterIsWaitedFor) {
  ORBELAN_REQUIRE_ROOT();
  WireGuardPeerFixture net;
  ASSERT_TRUE(net.ok());
  const std::string name = testsupport::uniqueName("wgx");
  // Another installation's adapter of the same name, in the peer's namespace:
  // the control socket folder is shared, so the name is taken for us too.
  std::unique_ptr<platform::WireGuardGoProcess> foreign;
  {
    // The block keeps the stay in the peer's namespace short: the process is started there, and
    // the thread is back outside before it enters the client's.
    testsupport::ScopedNetnsEntry peerSide(net.peer);
    ASSERT_EQ(platform::WireGuardGoProcess::start("/usr/bin/wireguard-go", name, &foreign), 0);
  }
  // Frees the name while the start below is already waiting for it. The 800 ms must stay well
  // under the roughly five seconds the engine waits.
  std::thread owner([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    foreign->stop();
  });

  testsupport::ScopedNetnsEntry inside(net.client);
  LogCapture log;
  ClientEngine client(log);
  std::string error;
  // The result is kept and asserted only after the join. A failing ASSERT returns from the test,
  // and destroying a thread that is still joinable would end the whole program.
  const bool started = client.engine.start(net.clientConfig("10.99.0.2", {"10.100.0.0/24"}), name, &error);
  owner.join();
  ASSERT_TRUE(started) << error << "\n" << log.text();
  EXPECT_TRUE(log.contains("wgengine: adapter name is taken, stopping the legacy service"));
  EXPECT_TRUE(log.contains("wgengine: adapter created after clearing the conflict"));
  EXPECT_TRUE(ping(net.client, "10.100.0.1"));
  client.engine.stop();
}

}  // namespace
}  // namespace tunnelsvc::testing
