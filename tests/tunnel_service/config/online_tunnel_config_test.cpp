#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel_service/config/online_tunnel_config.h"

namespace tunnelsvc {
namespace {

TEST(ParseOnlineTunnelConfig, KeepsTextsAsReceived) {
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n";
  const std::vector<std::uint8_t> blob(key.begin(), key.end());
  const FieldListReader fields({{"provider", "ssh"},
                                {"endpoint", " node.example:2222 "},
                                {"hostKey", "ssh-ed25519 AAAA"},
                                {"managerIps", "198.51.100.10,,198.51.100.11"},
                                {"clientVirtualIp", "10.8.0.2"},
                                {"serviceVirtualIp", "10.8.0.1"},
                                {"proxyCidrs", "10.0.0.0/8"},
                                {"dnsServers", "10.8.0.53"},
                                {"mtu", "1400"},
                                {"provider", "wireguard"}},
                               blob);
  const OnlineTunnelConfig config = parseOnlineTunnelConfig(fields);
  EXPECT_EQ(config.provider, "ssh");
  EXPECT_EQ(config.endpoint, " node.example:2222 ");
  EXPECT_EQ(config.hostKey, "ssh-ed25519 AAAA");
  EXPECT_EQ(config.managerIps, "198.51.100.10,,198.51.100.11");
  EXPECT_EQ(config.clientVirtualIp, "10.8.0.2");
  EXPECT_EQ(config.serviceVirtualIp, "10.8.0.1");
  EXPECT_EQ(config.proxyCidrs, "10.0.0.0/8");
  EXPECT_EQ(config.dnsServers, "10.8.0.53");
  EXPECT_EQ(config.mtu, 1400);
  EXPECT_EQ(config.privateKey, key);

  const OnlineTunnelConfig empty = parseOnlineTunnelConfig(FieldListReader({}, {}));
  EXPECT_EQ(empty.provider, "");
  EXPECT_EQ(empty.mtu, 0);
  EXPECT_TRUE(empty.privateKey.empty());
}

TEST(MakeSshSessionConfig, CopiesKeysAndSplitsManagers) {
  OnlineTunnelConfig online;
  online.endpoint = "node.example";
  online.hostKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5";
  online.managerIps = "198.51.100.10,,198.51.100.11,";
  online.privateKey.assign("key text");
  const SshSessionConfig session = makeSshSessionConfig(online);
  EXPECT_EQ(session.user, "yarv-client");
  EXPECT_EQ(session.hostKey, online.hostKey);
  EXPECT_EQ(session.privateKey, "key text");
  EXPECT_EQ(session.managerIps, (std::vector<std::string>{"198.51.100.10", "198.51.100.11"}));
}

TEST(MakeSshSessionConfig, EndpointGivesHostAndPort) {
  struct Case {
    std::string endpoint;
    std::string host;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"node.example", "node.example", 22},
      {"node.example:2222", "node.example", 2222},
      {"203.0.113.7:2222", "203.0.113.7", 2222},
      {"node.example:0", "node.example", 22},
      {"node.example:", "node.example", 22},
      {"node.example:65536", "node.example", 22},
      {"node.example:x", "node.example", 22},
      {"node.example: 2200", "node.example", 2200},
      {"node.example:2222junk", "node.example", 2222},
      // IPv6: bracketed with or without a port, or bare with the default port.
      {"[fd00::1]:2222", "fd00::1", 2222},
      {"[fd00::1]", "fd00::1", 22},
      {"[fd00::1]:", "fd00::1", 22},
      {"[fd00::1]:0", "fd00::1", 22},
      {"fd00::1", "fd00::1", 22},
      {"2001:db8::7", "2001:db8::7", 22},
      {"", "", 22},
  };
  for (const Case& c : cases) {
    OnlineTunnelConfig online;
    online.endpoint = c.endpoint;
    const SshSessionConfig session = makeSshSessionConfig(online);
    EXPECT_EQ(session.host, c.host) << "endpoint: '" << c.endpoint << "'";
    EXPECT_EQ(session.port, c.port) << "endpoint: '" << c.endpoint << "'";
  }
}

TEST(MakeNetworkSettings, RoutesAndMtuFallBackToDefaults) {
  OnlineTunnelConfig online;
  online.clientVirtualIp = "10.8.0.2";
  online.serviceVirtualIp = "10.8.0.1";
  online.dnsServers = "10.8.0.53,,1.1.1.1";
  online.proxyCidrs = "10.0.0.0/8,192.168.1.5,10.0.0.0/33,10.0.0.0/x,172.16.0.0/12abc,10.1.0.0/-1,0.0.0.0/0,,";
  const NetworkSettings settings = makeNetworkSettings(online);
  EXPECT_EQ(settings.clientIp, "10.8.0.2");
  EXPECT_EQ(settings.serviceIp, "10.8.0.1");
  EXPECT_EQ(settings.prefixLength, 32);
  EXPECT_TRUE(settings.routesEnabled);
  EXPECT_EQ(settings.dnsServers, (std::vector<std::string>{"10.8.0.53", "1.1.1.1"}));
  EXPECT_EQ(settings.routes, (std::vector<NetworkRoute>{{"10.0.0.0", 8},
                                                        {"192.168.1.5", 32},
                                                        {"10.0.0.0", 32},
                                                        {"10.0.0.0", 32},
                                                        {"172.16.0.0", 12},
                                                        {"10.1.0.0", 32},
                                                        {"0.0.0.0", 0}}));

  struct MtuCase {
    std::int32_t given;
    std::int32_t used;
  };
  for (const MtuCase c : {MtuCase{0, 1280}, MtuCase{-1, 1280}, MtuCase{1, 1}, MtuCase{1400, 1400}}) {
    online.mtu = c.given;
    EXPECT_EQ(makeNetworkSettings(online).mtu, c.used) << c.given;
  }
}

}  // namespace
}  // namespace tunnelsvc
