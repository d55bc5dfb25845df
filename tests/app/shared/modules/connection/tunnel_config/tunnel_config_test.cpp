// The online configuration applied to VirtualNetwork: providers, the
// configuration text, key pairs, obfuscation stop and the logout reset.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <set>

#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"
#include "app/shared/modules/connection/tunnel_config/wireguard_key_pair.h"
#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/support/kit/virtual_loop.h"

namespace connection {
namespace {

// Case and outer blanks do not matter, and empty text means WireGuard. Blanks inside are not
// removed, so "wire guard" is unsupported.
TEST(TunnelProvider, NormalisedTexts) {
  const std::pair<const char*, TunnelProvider> cases[] = {
      {"", TunnelProvider::wireGuard},           {"  WireGuard ", TunnelProvider::wireGuard},
      {"wireguard", TunnelProvider::wireGuard},  {"ssh", TunnelProvider::ssh},
      {"SSH-TUN", TunnelProvider::ssh},          {" sshtun", TunnelProvider::ssh},
      {"ikev2", TunnelProvider::unsupported},    {"wire guard", TunnelProvider::unsupported},
  };
  for (const auto& [text, provider] : cases) EXPECT_EQ(normalizeTunnelProvider(text), provider) << text;
}

// Checks the form of generated pairs, that the public key can be worked out again from the private
// one, and that two calls give different pairs.
TEST(WireGuardKeyPair, FreshBase64X25519Pairs) {
  const auto a = generateWireGuardKeyPair();
  const auto b = generateWireGuardKeyPair();
  ASSERT_TRUE(a && b);
  for (const auto* pair : {&*a, &*b}) {
    for (const auto& key : {pair->privateKey, pair->publicKey}) {
      // 32 key bytes take 44 Base64 characters, the last of them one padding sign.
      ASSERT_EQ(key.size(), 44u);
      EXPECT_EQ(key.back(), '=');
      unsigned char raw[33];
      // EVP_DecodeBlock counts the padding as a decoded zero byte, so 44 characters give 44 / 4 *
      // 3 = 33 and not 32. The buffer needs that extra byte.
      EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(key.data()), 44), 33);
    }
    EXPECT_EQ(wireGuardPublicKeyOf(pair->privateKey), pair->publicKey);
  }
  EXPECT_NE(a->privateKey, b->privateKey);
  EXPECT_NE(a->publicKey, b->publicKey);
  // RFC 7748 test vector: Alice's key pair.
  EXPECT_EQ(wireGuardPublicKeyOf("dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo="),
            "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=");
  // Text that does not decode to a key gives no value instead of a wrong key.
  EXPECT_FALSE(wireGuardPublicKeyOf("short").has_value());
}

// Holds one VirtualNetwork and the services it depends on. Each apply() builds a new service over
// them, so whatever carries over from one configuration to the next lives in the network, the
// store or the snapshots.
class VirtualNetworkServiceTest : public ::testing::Test {
 protected:
  VirtualNetworkServiceTest() {
    // Joins the two messengers so that calls made on the application's end reach handlers on the
    // runner's end, where a test can put a fake plugin.
    uiengine::BinaryMessenger::link(runner, application);
    deps.network = &network;
    // Plain log texts and governed events are collected apart; events are kept by their wire names
    // so tests can compare them as text.
    deps.log = {[this](LogLevel, const std::string&, const std::string& t) { lines.push_back(t); },
                [this](const GovernedEvent& e) { events.push_back(app::logEventWireText(e.name).toStdString()); }};
    deps.currentManagerAddress = [] { return std::string("198.51.100.1:7926"); };
    deps.cachedManagerExcludeIpFor = [](const std::string&) { return std::string(); };
    deps.signedInAccountId = [] { return std::string("acct"); };
    deps.snapshots = &snapshots.storage();
    deps.runnerMessenger = &application;
  }
  // Fills the WireGuard and SSH parts with different addresses and keys, so a test can tell from
  // the result which part was used. The provider text decides between them.
  static OnlineConfig wireGuardConfig() {
    OnlineConfig c;
    c.set_serviceendpoint("203.0.113.7:51820");
    c.set_tunnelprovider("WireGuard");
    c.add_proxycidrs("10.20.0.0/22");
    c.add_dns("10.99.0.53");
    c.add_dns("10.99.0.54");
    c.mutable_wireguard()->set_servicepublickey("c2VydmljZQ==");
    c.mutable_wireguard()->set_servicevirtualip("10.99.0.1");
    c.mutable_wireguard()->set_clientvirtualip("10.99.3.4");
    c.mutable_ssh()->set_servicevirtualip("10.88.0.1");
    c.mutable_ssh()->set_clientvirtualip("10.88.7.7");
    c.mutable_ssh()->set_servicepublickey("ssh-ed25519 AAAA");
    c.set_probeport(40001);
    c.set_servicenodeid("node-1");
    c.set_networkid("net-1");
    return c;
  }
  // Returns the service's error text, which is empty on success. The fallback text keeps a
  // coroutine that did not finish from passing as a success.
  std::string apply(const OnlineConfig& c) {
    VirtualNetworkService service(deps);
    ConnectionStream stream;
    stream.set_action(ConnectionStream::ACTION_CONNECT);
    *stream.mutable_onlineconfig() = c;
    return loop.run(service.processOnlineConfig(stream)).value_or("did not finish");
  }

  testsupport::VirtualLoop loop;
  uiengine::BinaryMessenger runner;
  uiengine::BinaryMessenger application;
  // Declared before the network and the snapshots, which are both given this store; it is
  // therefore destroyed after them.
  std::unique_ptr<app::KeyValueStore> store = app::KeyValueStore::inMemory();
  VirtualNetwork network{store.get()};
  KeyValueConnectionSnapshots snapshots{*store, {}};
  VirtualNetworkServiceDeps deps;
  std::vector<std::string> lines;
  std::vector<std::string> events;
};

TEST_F(VirtualNetworkServiceTest, WireGuardConfigurationTextByteForByte) {
  // Used because the configuration brings no private key of its own; the second half of the test
  // delivers one, and that takes its place.
  network.clientPrivateKey = "bG9jYWw=";
  ASSERT_EQ(apply(wireGuardConfig()), "");
  EXPECT_EQ(network.endpoint, "203.0.113.7:51820");
  // The line carries its own line break, which is why the text without DNS servers further down is
  // one line shorter.
  EXPECT_EQ(network.dnsLine, "DNS = 10.99.0.53,10.99.0.54\n");
  EXPECT_EQ(network.probePort, 40001);
  EXPECT_EQ(network.generateWireGuardConfig(),
            "        [Interface]\n"
            "        PrivateKey = bG9jYWw=\n"
            "        Address = 10.99.3.4/16\n"
            "        MTU = 1280    \n"
            "        \n"
            "        DNS = 10.99.0.53,10.99.0.54\n"
            "\n"
            "\n"
            "        [Peer]\n"
            "        PublicKey = c2VydmljZQ==\n"
            "        PersistentKeepalive = 15\n"
            "        AllowedIPs = 10.99.0.0/16,10.20.0.0/22\n"
            "        Endpoint = 203.0.113.7:51820\n"
            "        ");

  auto noDns = wireGuardConfig();
  noDns.clear_dns();
  // Blanks and the line break around the delivered key have to be trimmed, since the key is put
  // into a single line of the text.
  noDns.mutable_wireguard()->set_clientprivatekey("  ZGVsaXZlcmVk \n");
  ASSERT_EQ(apply(noDns), "");
  EXPECT_EQ(network.dnsLine, "");
  // The delivered key wins over the local one, which is still set from the first half of the test.
  EXPECT_EQ(network.tunnelPrivateKey(), "ZGVsaXZlcmVk");
  EXPECT_EQ(network.generateWireGuardConfig(),
            "        [Interface]\n"
            "        PrivateKey = ZGVsaXZlcmVk\n"
            "        Address = 10.99.3.4/16\n"
            "        MTU = 1280    \n"
            "        \n"
            "        \n"
            "\n"
            "        [Peer]\n"
            "        PublicKey = c2VydmljZQ==\n"
            "        PersistentKeepalive = 15\n"
            "        AllowedIPs = 10.99.0.0/16,10.20.0.0/22\n"
            "        Endpoint = 203.0.113.7:51820\n"
            "        ");
  // The text carries the key; it never reaches the log.
  for (const auto& line : lines) EXPECT_EQ(line.find("ZGVsaXZlcmVk"), std::string::npos) << line;
}

// Applies three providers in turn to the same network, so values left over from the previous one
// would show up.
TEST_F(VirtualNetworkServiceTest, ProviderPicksThePartAndSshClearsTheDeliveredKey) {
  auto c = wireGuardConfig();
  c.mutable_wireguard()->set_clientprivatekey("ZGVsaXZlcmVk");
  ASSERT_EQ(apply(c), "");
  EXPECT_EQ(network.deliveredPrivateKey, "ZGVsaXZlcmVk");

  c.set_tunnelprovider("SSH-TUN");
  ASSERT_EQ(apply(c), "");
  EXPECT_EQ(network.tunnelProvider, TunnelProvider::ssh);
  EXPECT_EQ(network.serviceVirtualIP.value(), "10.88.0.1");
  EXPECT_EQ(network.clientVirtualIP.value(), "10.88.7.7");
  EXPECT_EQ(network.servicePubKey, "ssh-ed25519 AAAA");
  // The SSH part brings no WireGuard private key. Had the earlier one stayed, a later WireGuard
  // tunnel without a delivered key could pick it up in place of the local key.
  EXPECT_EQ(network.deliveredPrivateKey, "");

  c.set_tunnelprovider("ikev2");
  // An unsupported provider is not an error at this point: the configuration is applied with the
  // addresses of the WireGuard part, and the provider value alone records that it cannot be used.
  ASSERT_EQ(apply(c), "");
  EXPECT_EQ(network.tunnelProvider, TunnelProvider::unsupported);
  EXPECT_EQ(network.clientVirtualIP.value(), "10.99.3.4");
  EXPECT_EQ(network.servicePubKey, "c2VydmljZQ==");
  EXPECT_EQ(network.routedNetwork, "10.20.0.0/22");
  // The message is kept as it was sent, including the provider text that was not recognised.
  EXPECT_TRUE(sameMessage(network.connectionResponse.value().onlineconfig(), c));
}

// The address observables tell their listeners about each applied configuration, even when the
// value is the same as before, so two equal ones give two calls.
TEST_F(VirtualNetworkServiceTest, AddressObservablesHearEveryConfigurationOnce) {
  int client = 0, service = 0, serving = 0, response = 0;
  auto r = network.connectionResponse.listen([&](const ConnectionStream&) { ++response; });
  auto a = network.clientVirtualIP.listen([&](const std::string&) { ++client; });
  auto b = network.serviceVirtualIP.listen([&](const std::string&) { ++service; });
  auto c = network.servingNetworks.listen([&](const std::string&) { ++serving; });
  apply(wireGuardConfig());
  apply(wireGuardConfig());
  EXPECT_EQ(client, 2);
  EXPECT_EQ(service, 2);
  EXPECT_EQ(serving, 2);
  // The held message only changes (and tells) when the manager sent another one.
  EXPECT_EQ(response, 1);
  auto other = wireGuardConfig();
  // One changed address makes the message a different one, which is enough for a second
  // notification of the response.
  other.mutable_wireguard()->set_clientvirtualip("10.99.3.5");
  apply(other);
  EXPECT_EQ(response, 2);
}

// The bad range follows a valid one. The whole calculation has to fail and leave the allowed
// ranges empty rather than keep the part that could be read.
TEST_F(VirtualNetworkServiceTest, MalformedProxyRangeFails) {
  auto c = wireGuardConfig();
  c.add_proxycidrs("nonsense");
  EXPECT_NE(apply(c), "");
  EXPECT_EQ(network.actualAllowedIPs, "");
}

// Three answers from the runner's side: success, a platform error, and no plugin at all. The outer
// optional tells whether the coroutine finished, the inner one whether it returned an error.
TEST_F(VirtualNetworkServiceTest, StopTrafficObfuscation) {
  testsupport::FakePlugin runnerSide(runner, "traffic_obfuscation");
  VirtualNetworkService service(deps);

  runnerSide.setReply("stopObfuscation", uiengine::Value("Traffic obfuscation stopped"));
  auto ok = loop.run(service.stopTrafficObfuscation());
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->has_value());
  EXPECT_EQ(lines.back(), "流量混淆已停止");
  // The method is called with an empty value as its argument.
  EXPECT_EQ(runnerSide.callsOf("stopObfuscation").at(0).arguments, uiengine::Value());

  runnerSide.setReply("stopObfuscation", uiengine::PlatformError{"STOP_FAILED", "access denied", {}});
  auto swallowed = loop.run(service.stopTrafficObfuscation());
  ASSERT_TRUE(swallowed.has_value());
  // A plugin that reports a failure does not stop the caller; the failure leaves a governed event
  // instead.
  EXPECT_FALSE(swallowed->has_value());
  // Compares the whole list, so it also shows that the successful stop before it recorded no
  // event.
  EXPECT_EQ(events, std::vector<std::string>{"connection.obfuscation.stop.failed"});

  // With no handler on the channel the error does reach the caller, unlike a failure that the
  // plugin itself reports.
  runnerSide.unplug();
  auto missing = loop.run(service.stopTrafficObfuscation());
  ASSERT_TRUE(missing.has_value() && missing->has_value());
  EXPECT_EQ((*missing)->code, uiengine::kMissingPluginCode);
}

TEST_F(VirtualNetworkServiceTest, ResetAllStateClearsEverythingAndTheWhitelist) {
  // Puts two keys into the shared store, so the test can show that the reset removes the whitelist
  // and leaves other settings alone.
  store->set(QStringLiteral("whitelist_rules"), QStringLiteral("[]"));
  store->set(QStringLiteral("other"), QStringLiteral("kept"));
  network.userGroup = "staff";
  network.clientPrivateKey = "a";
  network.clientPubKey = "b";
  network.config = "c";
  NetworkInfo offered;
  offered.set_id("n");
  offered.set_tunneltype("ssh");
  network.networkList.assign({offered});
  // Fills the addresses, ranges, DNS values and probe port, so the checks below compare against
  // values that were really set and not against defaults.
  ASSERT_EQ(apply(wireGuardConfig()), "");
  network.resetAllState();
  EXPECT_TRUE(sameMessage(network.connectionResponse.value(), ConnectionStream{}));
  EXPECT_TRUE(network.networkList.value().empty());
  // The group goes back to having no value, not to an empty text. The snapshot saving relies on
  // this difference to tell that no group is set.
  EXPECT_FALSE(network.userGroup.has_value());
  EXPECT_EQ(network.probePort, 0);
  // Pointers let the plain strings and the values held by observables go through one loop without
  // copying them.
  for (const std::string* f : std::initializer_list<const std::string*>
       {&network.servingNetworks.value(), &network.clientVirtualIP.value(), &network.serviceVirtualIP.value(),
        &network.clientPubKey, &network.clientPrivateKey, &network.deliveredPrivateKey, &network.actualAllowedIPs,
        &network.routedNetwork, &network.servicePubKey, &network.serverAddress, &network.endpoint, &network.config,
        &network.dnsLine, &network.managerExcludeIp})
    EXPECT_EQ(*f, "");
  EXPECT_TRUE(network.dnsServers.empty());
  EXPECT_FALSE(store->contains(QStringLiteral("whitelist_rules")));
  EXPECT_TRUE(store->contains(QStringLiteral("other")));
}

}  // namespace
}  // namespace connection
