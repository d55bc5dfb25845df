// End to end: the tunnelsvc program brings a WireGuard tunnel up to a
// wireguard-go peer and an SSH tunnel up to the test service node; a user stop
// ends the program and leaves the namespace as it was.
#include "tests/tunnel_service/e2e/tunnelsvc_e2e_fixture.h"

namespace testsupport::e2e {
namespace {

TEST_F(TunnelsvcEndToEnd, WireGuardTunnelToAWireGuardGoPeer) {
  // Kept in a fixture member, not a local, so the namespace is still there when TearDown stops the
  // program and whatever it left running inside.
  wireGuard_ = std::make_unique<tunnelsvc::testing::WireGuardPeerFixture>();
  auto& net = *wireGuard_;
  ASSERT_TRUE(net.ok());
  // Taken before the program starts, so the comparison after the stop covers every address and
  // route it added.
  const std::string before = net.client.dumpAddressesAndRoutes();
  // The socket path is shared by all namespaces, so one that already exists would also spoil the
  // check at the end that the stop removed it.
  ASSERT_FALSE(exists(kWireGuardSocket)) << "another run holds the tunnel name";
  start(net.client);
  // An ASSERT inside start() returns only from start(), so the test has to end itself here before
  // it uses a missing session_.
  if (HasFatalFailure()) return;

  tunnelsvc::Message apply = testsupport::makeMessage(
      "applyConfig", {{"generation", "4"},
                      {"provider", "wireguard"},
                      {"peerPublicKey", tunnelsvc::testing::base64Key(net.peerKeys.publicKey)},
                      {"endpointIp", "10.99.0.2"},
                      {"endpointPort", "51821"},
                      {"allowedIps", "10.100.0.0/24"},
                      {"clientAddress", "10.100.0.2/32"},
                      {"serviceVirtualIp", "10.100.0.1"},
                      {"dnsServers", "10.100.0.53"},
                      {"mtu", "1280"},
                      {"persistentKeepalive", "15"}});
  // The private key travels as raw bytes in the message's blob, while the peer's public key is a
  // base64 text field.
  apply.blob.assign(net.clientKeys.privateKey.begin(), net.clientKeys.privateKey.end());
  auto accepted = session_->request(apply);
  ASSERT_TRUE(accepted) << output();
  ASSERT_EQ(accepted->stringField("accepted"), "1") << output();
  // The reply only says the configuration was accepted; the outcome arrives as events, so the test
  // waits for both before it looks at the interface or DNS.
  ASSERT_TRUE(session_->waitForEvents(2)) << output();
  ASSERT_EQ(session_->events(), (std::vector<std::string>{"connecting@4", "connected@4"})) << output();

  const unsigned link = tunnelIndex(net.client);
  ASSERT_NE(link, 0u);
  expectDnsRuleOn(link, "10.100.0.53");

  ASSERT_TRUE(pings(net.client, "10.100.0.1")) << output() << net.peerTransfer();
  auto first = session_->request("getStats");
  // number() gives 0 for a missing reply or an empty field, so a lost getStats fails the checks
  // below.
  const auto rx = number(first, "rxBytes"), tx = number(first, "txBytes");
  EXPECT_GT(rx, 0u);
  EXPECT_GT(tx, 0u);
  EXPECT_TRUE(pings(net.client, "10.100.0.1"));
  // Both counters must have grown strictly, which shows they follow the second round of pings.
  auto second = session_->request("getStats");
  EXPECT_GT(number(second, "rxBytes"), rx);
  EXPECT_GT(number(second, "txBytes"), tx);

  auto state = session_->request("getState");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->stringField("state"), "connected");
  EXPECT_EQ(state->stringField("generation"), "4");

  stopAsUser("4");
  // Compared only after stopAsUser has seen the program exit, so no clean-up is still under way.
  EXPECT_EQ(net.client.dumpAddressesAndRoutes(), before);
  EXPECT_NE(net.client.ip({"link", "show", kTunnelIf}).exitCode, 0);
  expectDnsAsBefore();
  EXPECT_FALSE(exists(kWireGuardSocket));
  EXPECT_FALSE(exists(socketPath()));
}

TEST_F(TunnelsvcEndToEnd, SshTunnelToTheTestServiceNode) {
  constexpr const char* kNodeIp = "10.99.0.1";
  client_ = std::make_unique<TestNetns>("e2ec");
  node_ = std::make_unique<TestNetns>("e2en");
  auto& client = *client_;
  auto& node = *node_;
  ASSERT_TRUE(client.ok() && node.ok());
  ASSERT_TRUE(testsupport::linkWithVeth(client, testsupport::uniqueName("vc"), "10.99.0.2/24", node,
                                        testsupport::uniqueName("vn"), std::string(kNodeIp) + "/24"));
  // Added before the snapshot, so this route counts as part of the state the stop must leave.
  ASSERT_EQ(client.ip({"route", "add", "default", "via", kNodeIp}).exitCode, 0);
  const std::string before = client.dumpAddressesAndRoutes();
  start(client);
  if (HasFatalFailure()) return;

  // The order matters: the node is started with the client's public key, which only the running
  // program can supply, and the configuration then needs the node's port and host key.
  auto key = session_->request("getPublicKey");
  ASSERT_TRUE(key);
  ASSERT_EQ(key->stringField("ok"), "1");
  testsupport::ServiceNodeProcess::Options options;
  options.listen = kNodeIp;
  options.clientKey = key->stringField("publicKey");
  options.tun = testsupport::uniqueName("ntun");
  options.tunAddress = "10.77.0.1/24";
  testsupport::ServiceNodeProcess serviceNode(node, options);
  ASSERT_TRUE(serviceNode.ready());

  auto accepted = session_->request(testsupport::makeMessage(
      "applyConfig", {{"generation", "7"},
                      {"provider", "ssh"},
                      {"endpoint", std::string(kNodeIp) + ":" + std::to_string(serviceNode.port())},
                      {"hostKey", serviceNode.hostKey()},
                      {"clientVirtualIp", "10.77.0.2"},
                      {"serviceVirtualIp", "10.77.0.1"},
                      {"proxyCidrs", "10.77.0.0/24"},
                      {"dnsServers", "10.77.0.53"},
                      {"mtu", "1280"}}));
  ASSERT_TRUE(accepted) << output();
  ASSERT_EQ(accepted->stringField("accepted"), "1") << output();
  ASSERT_TRUE(session_->waitForEvents(2)) << output() << serviceNode.events();
  ASSERT_EQ(session_->events(), (std::vector<std::string>{"connecting@7", "connected@7"})) << output();

  const unsigned link = tunnelIndex(client);
  ASSERT_NE(link, 0u);
  expectDnsRuleOn(link, "10.77.0.53");

  ASSERT_TRUE(pings(client, "10.77.0.1")) << output() << serviceNode.events();
  auto first = session_->request("getStats");
  const auto rx = number(first, "rxBytes"), tx = number(first, "txBytes");
  EXPECT_GT(rx, 0u);
  // 84 is 20 bytes of IPv4 header, 8 of ICMP and ping's default 56 of data, so the floor is 252.
  // Ping succeeds with a single answer, hence the looser bound on rx.
  EXPECT_GE(tx, 3 * 84u);  // three echo requests of 84 bytes each
  EXPECT_TRUE(pings(client, "10.77.0.1"));
  auto second = session_->request("getStats");
  EXPECT_GT(number(second, "rxBytes"), rx);
  EXPECT_GT(number(second, "txBytes"), tx);

  // Checks only the events after this point, here "stopping@7" and "stopped@7"; the two from
  // connecting are skipped.
  stopAsUser("7");
  EXPECT_EQ(client.dumpAddressesAndRoutes(), before);
  EXPECT_NE(client.ip({"link", "show", kTunnelIf}).exitCode, 0);
  expectDnsAsBefore();
  EXPECT_FALSE(exists(socketPath()));
}

}  // namespace
}  // namespace testsupport::e2e
