#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/tunnel_service/config/wireguard_test_fields.h"
#include "tunnel_service/config/wireguard_config_fingerprint.h"

namespace tunnelsvc {
namespace {

using testing::WireGuardRequest;

WireGuardTunnelConfig parsed(const WireGuardRequest& request) {
  WireGuardTunnelConfig config;
  std::string error;
  EXPECT_TRUE(parseWireGuardTunnelConfig(request.reader(), &config, &error)) << error;
  config.normalize();
  return config;
}

TEST(WireGuardConfigFingerprint, CompareTellsWhichUpdateIsNeeded) {
  struct Case {
    const char* what;
    WireGuardRequest changed;
    int expected;
  };
  const std::vector<Case> cases = {
      {"identical", WireGuardRequest(), 0},
      {"allowed ips reordered", WireGuardRequest().set("allowedIps", "192.168.10.0/24,10.0.0.0/8"), 0},
      {"allowed ips with host bits", WireGuardRequest().set("allowedIps", "10.1.2.3/8,192.168.10.9/24,10.0.0.0/8"), 0},
      {"manager ips reordered", WireGuardRequest().set("managerIps", "198.51.100.10,198.51.100.10"), 0},
      {"manager ips", WireGuardRequest().set("managerIps", "198.51.100.10,198.51.100.11"), 1},
      {"keepalive", WireGuardRequest().set("persistentKeepalive", "25"), 1},
      {"peer key", WireGuardRequest().set("peerPublicKey", "ICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICA="), 1},
      {"endpoint port", WireGuardRequest().set("endpointPort", "51821"), 1},
      {"endpoint address", WireGuardRequest().set("endpointIp", "203.0.113.8"), 1},
      {"dns servers", WireGuardRequest().set("dnsServers", "10.7.0.54"), 2},
      {"mtu", WireGuardRequest().set("mtu", "1400"), 2},
      {"tableOff", WireGuardRequest().set("tableOff", "1"), 2},
      {"client address", WireGuardRequest().set("clientAddress", "10.7.0.3/16"), 2},
      {"client prefix", WireGuardRequest().set("clientAddress", "10.7.0.2/24"), 2},
      {"service ip", WireGuardRequest().set("serviceVirtualIp", "10.7.0.9"), 2},
      {"allowed ips", WireGuardRequest().set("allowedIps", "10.0.0.0/8"), 2},
  };
  const WireGuardConfigFingerprint base(parsed(WireGuardRequest()));
  for (const Case& c : cases) {
    const WireGuardConfigFingerprint other(parsed(c.changed));
    EXPECT_EQ(base.compare(other), c.expected) << c.what;
    EXPECT_EQ(other.compare(base), c.expected) << c.what;
  }
}

TEST(WireGuardConfigFingerprint, PrivateKeyChangeIsADriverUpdate) {
  WireGuardRequest changed;
  changed.blob.assign(32, 0x43);
  EXPECT_EQ(WireGuardConfigFingerprint(parsed(WireGuardRequest())).compare(WireGuardConfigFingerprint(parsed(changed))),
            1);
}

// Values of the FNV-1a sums over the documented byte layouts, worked out
// independently of this code, so the layout stays put.
TEST(WireGuardConfigFingerprint, HashesFollowTheByteLayout) {
  const WireGuardConfigFingerprint empty{WireGuardTunnelConfig()};
  const WireGuardConfigFingerprint good(parsed(WireGuardRequest()));
  EXPECT_EQ(empty.driverHash, 0xe2331991849a1042ull);
  EXPECT_EQ(empty.networkHash, 0xe743a5cd779d18fdull);
  EXPECT_EQ(empty.bypassHash, 0x5467b0da1d106495ull);
  EXPECT_EQ(good.driverHash, 0xff712105b9122cadull);
  EXPECT_EQ(good.networkHash, 0x67b702eee260c95bull);
  EXPECT_EQ(good.bypassHash, 0x0fb2667eabad342aull);
}

}  // namespace
}  // namespace tunnelsvc
