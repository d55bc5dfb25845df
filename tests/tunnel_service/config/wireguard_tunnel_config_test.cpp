#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/tunnel_service/config/wireguard_test_fields.h"
#include "tunnel_service/config/wireguard_tunnel_config.h"

namespace tunnelsvc {
namespace {

using testing::WireGuardRequest;

std::string parseError(const WireGuardRequest& request) {
  WireGuardTunnelConfig config;
  std::string error;
  if (parseWireGuardTunnelConfig(request.reader(), &config, &error)) {
    return "";
  }
  return error;
}

TEST(ParseWireGuardTunnelConfig, GoodRequestFillsEveryField) {
  WireGuardRequest request;
  request.set("mtu", "1420").set("tableOff", "1").set("persistentKeepalive", "25");
  WireGuardTunnelConfig config;
  std::string error;
  ASSERT_TRUE(parseWireGuardTunnelConfig(request.reader(), &config, &error)) << error;

  WireGuardKey expectedKey;
  expectedKey.fill(0x42);
  EXPECT_EQ(config.driver.privateKey, expectedKey);
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(config.driver.peerPublicKey[i], i + 1);
  }
  EXPECT_EQ(config.driver.endpoint.family, AF_INET);
  EXPECT_EQ(ntohs(config.driver.endpoint.ipv4.sin_port), 51820);
  EXPECT_EQ(ntohl(config.driver.endpoint.ipv4.sin_addr.s_addr), 0xCB007107u);
  EXPECT_EQ(config.endpointBypassIp, (Ipv4Address{203, 0, 113, 7}));
  EXPECT_EQ(config.driver.allowedIps,
            (std::vector<Ipv4Prefix>{{{10, 0, 0, 0}, 8}, {{192, 168, 10, 0}, 24}}));
  EXPECT_EQ(config.clientAddress, (Ipv4Prefix{{10, 7, 0, 2}, 16}));
  EXPECT_EQ(config.serviceVirtualIp, (Ipv4Address{10, 7, 0, 1}));
  EXPECT_EQ(config.dnsServers, (std::vector<Ipv4Address>{{10, 7, 0, 53}}));
  EXPECT_EQ(config.managerIps, (std::vector<Ipv4Address>{{198, 51, 100, 10}}));
  EXPECT_EQ(config.mtu, 1420);
  EXPECT_TRUE(config.tableOff);
  EXPECT_EQ(config.driver.persistentKeepalive, 25);
  EXPECT_TRUE(config.validate(&error)) << error;
}

TEST(ParseWireGuardTunnelConfig, EndpointHasNoStrayBytes) {
  WireGuardTunnelConfig config;
  ASSERT_TRUE(parseWireGuardTunnelConfig(WireGuardRequest().reader(), &config, nullptr));
  InetSocketAddress expected;
  expected.ipv4.sin_family = AF_INET;
  expected.ipv4.sin_port = htons(51820);
  inet_pton(AF_INET, "203.0.113.7", &expected.ipv4.sin_addr);
  EXPECT_EQ(std::memcmp(&expected, &config.driver.endpoint, sizeof expected), 0);
}

TEST(ParseWireGuardTunnelConfig, FirstFailingFieldGivesItsMessage) {
  struct Case {
    const char* what;
    WireGuardRequest request;
    std::string message;
  };
  auto blobOf = [](std::size_t n) {
    WireGuardRequest r;
    r.blob.assign(n, 0x42);
    return r;
  };
  const std::vector<Case> cases = {
      {"31-byte blob", blobOf(31), "private key blob must be exactly 32 bytes"},
      {"33-byte blob", blobOf(33), "private key blob must be exactly 32 bytes"},
      {"no blob", blobOf(0), "private key blob must be exactly 32 bytes"},
      {"blob checked before a bad peer key", blobOf(31).set("peerPublicKey", "x"),
       "private key blob must be exactly 32 bytes"},
      {"missing peer key", WireGuardRequest().remove("peerPublicKey"), "peer public key is not 32 bytes of base64"},
      {"peer key of 31 bytes", WireGuardRequest().set("peerPublicKey", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw=="),
       "peer public key is not 32 bytes of base64"},
      {"peer key not base64", WireGuardRequest().set("peerPublicKey", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH*A="),
       "peer public key is not 32 bytes of base64"},
      {"peer key without padding", WireGuardRequest().set("peerPublicKey", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA"),
       "peer public key is not 32 bytes of base64"},
      {"endpoint name", WireGuardRequest().set("endpointIp", "node.example"), "endpointIp is not a valid IPv4 address"},
      {"endpoint IPv6", WireGuardRequest().set("endpointIp", "2001:db8::1"), "endpointIp is not a valid IPv4 address"},
      {"port 0", WireGuardRequest().set("endpointPort", "0"), "endpointPort out of range"},
      {"port 65536", WireGuardRequest().set("endpointPort", "65536"), "endpointPort out of range"},
      {"port missing", WireGuardRequest().remove("endpointPort"), "endpointPort out of range"},
      {"port text", WireGuardRequest().set("endpointPort", "abc"), "endpointPort out of range"},
      {"blank after comma", WireGuardRequest().set("allowedIps", "10.0.0.0/8, 0.0.0.0/0"),
       "allowedIps contains an invalid prefix"},
      {"prefix /x", WireGuardRequest().set("allowedIps", "10.0.0.0/x"), "allowedIps contains an invalid prefix"},
      {"prefix /24abc", WireGuardRequest().set("allowedIps", "10.0.0.0/24abc"), "allowedIps contains an invalid prefix"},
      {"prefix /", WireGuardRequest().set("allowedIps", "10.0.0.0/"), "allowedIps contains an invalid prefix"},
      {"prefix /-1", WireGuardRequest().set("allowedIps", "10.0.0.0/-1"), "allowedIps contains an invalid prefix"},
      {"prefix /33", WireGuardRequest().set("allowedIps", "10.0.0.0/33"), "allowedIps contains an invalid prefix"},
      {"client address missing", WireGuardRequest().remove("clientAddress"), "clientAddress is not a valid CIDR"},
      {"client address /x", WireGuardRequest().set("clientAddress", "10.7.0.2/x"), "clientAddress is not a valid CIDR"},
      {"service ip with prefix", WireGuardRequest().set("serviceVirtualIp", "10.7.0.1/32"),
       "serviceVirtualIp is not a valid IPv4 address"},
      {"dns name", WireGuardRequest().set("dnsServers", "10.7.0.53,dns.example"),
       "dnsServers contains an invalid address"},
      {"manager with blank", WireGuardRequest().set("managerIps", " 198.51.100.10"),
       "managerIps contains an invalid address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseError(c.request), c.message) << c.what;
  }
}

TEST(ParseWireGuardTunnelConfig, LenientFieldsAndDefaults) {
  struct Case {
    const char* what;
    WireGuardRequest request;
    std::uint16_t port;
    std::uint8_t clientPrefix;
    std::size_t allowedCount;
    std::int32_t mtu;
    std::uint16_t keepalive;
    bool tableOff;
  };
  const std::vector<Case> cases = {
      {"defaults", WireGuardRequest(), 51820, 16, 2, 0, 15, false},
      {"port with letters", WireGuardRequest().set("endpointPort", "443abc"), 443, 16, 2, 0, 15, false},
      {"client address without prefix", WireGuardRequest().set("clientAddress", "10.7.0.2"), 51820, 32, 2, 0, 15,
       false},
      {"trailing comma", WireGuardRequest().set("allowedIps", "10.0.0.0/8,"), 51820, 16, 1, 0, 15, false},
      {"empty allowed list parses", WireGuardRequest().remove("allowedIps"), 51820, 16, 0, 0, 15, false},
      {"negative keepalive", WireGuardRequest().set("persistentKeepalive", "-5"), 51820, 16, 2, 0, 0, false},
      {"keepalive low 16 bits", WireGuardRequest().set("persistentKeepalive", "65561"), 51820, 16, 2, 0, 25, false},
      {"unreadable numbers", WireGuardRequest().set("mtu", "auto").set("tableOff", "yes"), 51820, 16, 2, 0, 15, false},
      {"mtu low 32 bits", WireGuardRequest().set("mtu", "4294968576"), 51820, 16, 2, 1280, 15, false},
      {"tableOff any non-zero", WireGuardRequest().set("tableOff", "-3"), 51820, 16, 2, 0, 15, true},
  };
  for (const Case& c : cases) {
    WireGuardTunnelConfig config;
    std::string error;
    ASSERT_TRUE(parseWireGuardTunnelConfig(c.request.reader(), &config, &error)) << c.what << ": " << error;
    EXPECT_EQ(ntohs(config.driver.endpoint.ipv4.sin_port), c.port) << c.what;
    EXPECT_EQ(config.clientAddress.prefixLength, c.clientPrefix) << c.what;
    EXPECT_EQ(config.driver.allowedIps.size(), c.allowedCount) << c.what;
    EXPECT_EQ(config.mtu, c.mtu) << c.what;
    EXPECT_EQ(config.driver.persistentKeepalive, c.keepalive) << c.what;
    EXPECT_EQ(config.tableOff, c.tableOff) << c.what;
  }
}

TEST(ParseWireGuardTunnelConfig, ErrorTextIsOptional) {
  WireGuardTunnelConfig config;
  EXPECT_FALSE(parseWireGuardTunnelConfig(WireGuardRequest().set("endpointPort", "0").reader(), &config, nullptr));
  EXPECT_FALSE(parseWireGuardTunnelConfig(WireGuardRequest().reader(), nullptr, nullptr));
}

TEST(WireGuardTunnelConfig, NormalizeCanonicalisesAndSorts) {
  WireGuardTunnelConfig config;
  config.driver.allowedIps = {{{10, 1, 2, 3}, 8},      {{0, 0, 0, 0}, 0},    {{10, 0, 0, 0}, 8},
                              {{192, 168, 1, 77}, 32}, {{9, 255, 1, 1}, 16}, {{172, 16, 5, 4}, 12},
                              {{255, 1, 2, 3}, 0}};
  config.dnsServers = {{10, 0, 0, 2}, {9, 9, 9, 9}, {10, 0, 0, 2}, {192, 168, 0, 1}};
  config.managerIps = {{200, 1, 1, 1}, {20, 1, 1, 1}, {200, 1, 1, 1}};
  config.normalize();
  EXPECT_EQ(config.driver.allowedIps, (std::vector<Ipv4Prefix>{{{0, 0, 0, 0}, 0},
                                                               {{9, 255, 0, 0}, 16},
                                                               {{10, 0, 0, 0}, 8},
                                                               {{172, 16, 0, 0}, 12},
                                                               {{192, 168, 1, 77}, 32}}));
  EXPECT_EQ(config.dnsServers, (std::vector<Ipv4Address>{{9, 9, 9, 9}, {10, 0, 0, 2}, {192, 168, 0, 1}}));
  EXPECT_EQ(config.managerIps, (std::vector<Ipv4Address>{{20, 1, 1, 1}, {200, 1, 1, 1}}));

  WireGuardTunnelConfig empty;
  empty.normalize();
  EXPECT_TRUE(empty.driver.allowedIps.empty());
}

TEST(WireGuardTunnelConfig, NormalizeSortsSameAddressByPrefixLength) {
  WireGuardTunnelConfig config;
  config.driver.allowedIps = {{{10, 0, 0, 0}, 16}, {{10, 0, 0, 0}, 8}, {{10, 0, 0, 0}, 16}};
  config.normalize();
  EXPECT_EQ(config.driver.allowedIps, (std::vector<Ipv4Prefix>{{{10, 0, 0, 0}, 8}, {{10, 0, 0, 0}, 16}}));
}

WireGuardTunnelConfig validConfig() {
  WireGuardTunnelConfig config;
  EXPECT_TRUE(parseWireGuardTunnelConfig(WireGuardRequest().reader(), &config, nullptr));
  config.normalize();
  return config;
}

TEST(WireGuardTunnelConfig, ValidateReportsFirstFailingCheck) {
  struct Case {
    const char* what;
    void (*change)(WireGuardTunnelConfig&);
    std::string message;
  };
  const std::vector<Case> cases = {
      {"good", [](WireGuardTunnelConfig&) {}, ""},
      {"zero private key", [](WireGuardTunnelConfig& c) { c.driver.privateKey.fill(0); }, "private key is all zero"},
      {"zero peer key", [](WireGuardTunnelConfig& c) { c.driver.peerPublicKey.fill(0); },
       "peer public key is all zero"},
      {"both keys zero", [](WireGuardTunnelConfig& c) { c.driver.privateKey.fill(0), c.driver.peerPublicKey.fill(0); },
       "private key is all zero"},
      {"IPv6 endpoint", [](WireGuardTunnelConfig& c) { c.driver.endpoint.family = AF_INET6; }, "endpoint is not IPv4"},
      {"port zero", [](WireGuardTunnelConfig& c) { c.driver.endpoint.ipv4.sin_port = 0; }, "endpoint port is zero"},
      {"no allowed ips", [](WireGuardTunnelConfig& c) { c.driver.allowedIps.clear(); }, "allowedIps is empty"},
      {"allowed /33", [](WireGuardTunnelConfig& c) { c.driver.allowedIps.push_back({{1, 2, 3, 4}, 33}); },
       "allowedIps prefix length exceeds 32"},
      {"client zero", [](WireGuardTunnelConfig& c) { c.clientAddress.address = {}; }, "client address is zero"},
      {"client /0", [](WireGuardTunnelConfig& c) { c.clientAddress.prefixLength = 0; },
       "client address prefix length out of range"},
      {"client /33", [](WireGuardTunnelConfig& c) { c.clientAddress.prefixLength = 33; },
       "client address prefix length out of range"},
      {"service zero", [](WireGuardTunnelConfig& c) { c.serviceVirtualIp = {}; }, "service virtual ip is zero"},
      {"mtu 1279", [](WireGuardTunnelConfig& c) { c.mtu = 1279; }, "mtu out of range"},
      {"mtu 9001", [](WireGuardTunnelConfig& c) { c.mtu = 9001; }, "mtu out of range"},
      {"mtu -1", [](WireGuardTunnelConfig& c) { c.mtu = -1; }, "mtu out of range"},
      {"mtu 1280", [](WireGuardTunnelConfig& c) { c.mtu = 1280; }, ""},
      {"mtu 9000", [](WireGuardTunnelConfig& c) { c.mtu = 9000; }, ""},
      {"bypass zero", [](WireGuardTunnelConfig& c) { c.endpointBypassIp = {}; }, "endpoint bypass ip is zero"},
      {"default-constructed", [](WireGuardTunnelConfig& c) { c = WireGuardTunnelConfig(); }, "private key is all zero"},
  };
  for (const Case& c : cases) {
    WireGuardTunnelConfig config = validConfig();
    c.change(config);
    std::string error;
    const bool ok = config.validate(&error);
    EXPECT_EQ(ok, c.message.empty()) << c.what;
    EXPECT_EQ(ok ? "" : error, c.message) << c.what;
    EXPECT_EQ(config.validate(nullptr), ok) << c.what;
  }
}

TEST(WireGuardTunnelConfig, DefaultsMatchAFreshRequest) {
  const WireGuardTunnelConfig config;
  EXPECT_EQ(config.driver.persistentKeepalive, 15);
  EXPECT_EQ(config.clientAddress.prefixLength, 32);
  EXPECT_EQ(config.mtu, 0);
  EXPECT_FALSE(config.tableOff);
  EXPECT_EQ(config.driver.endpoint.family, 0);
}

TEST(MakeWireGuardNetworkSettings, CarriesAddressesInListOrder) {
  WireGuardTunnelConfig config = validConfig();
  config.mtu = 1420;
  config.dnsServers = {{10, 7, 0, 53}, {1, 1, 1, 1}};
  NetworkSettings settings = makeWireGuardNetworkSettings(config);
  EXPECT_EQ(settings.clientIp, "10.7.0.2");
  EXPECT_EQ(settings.prefixLength, 16);
  EXPECT_EQ(settings.serviceIp, "10.7.0.1");
  EXPECT_EQ(settings.mtu, 1420);
  EXPECT_TRUE(settings.routesEnabled);
  EXPECT_EQ(settings.routes, (std::vector<NetworkRoute>{{"10.0.0.0", 8}, {"192.168.10.0", 24}}));
  EXPECT_EQ(settings.dnsServers, (std::vector<std::string>{"10.7.0.53", "1.1.1.1"}));

  config.mtu = 0;
  config.tableOff = true;
  settings = makeWireGuardNetworkSettings(config);
  EXPECT_EQ(settings.mtu, 0);
  EXPECT_FALSE(settings.routesEnabled);
}

}  // namespace
}  // namespace tunnelsvc
