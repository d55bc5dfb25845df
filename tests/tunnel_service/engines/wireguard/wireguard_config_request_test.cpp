/*
 * Pins the text of the UAPI requests that carry a tunnel configuration, the checks on the driver's
 * answers and the arithmetic over allowed IPs. Requests are compared as whole strings because line
 * order has meaning in this protocol: settings belong to the public_key line above them, and a
 * blank line ends the request. Everything runs on strings in memory, without a device.
 */
#include "tunnel_service/engines/wireguard/wireguard_config_request.h"

#include <gtest/gtest.h>

#include "platform/wireguard/uapi_codec.h"
#include "tests/tunnel_service/engines/wireguard/test_configs.h"
#include "tunnel_service/engines/wireguard/allowed_ip_coverage.h"

namespace tunnelsvc::testing {
namespace {

std::string hexOf(const WireGuardKey& key) { return platform::keyToHex(key); }

TEST(WireGuardConfigRequest, OnePeerWithEveryAllowedIpInOrder) {
  auto config = sampleConfig({"10.0.0.0/8", "192.168.4.0/24", "172.16.0.1/32"});
  config.driver.persistentKeepalive = 25;
  // The buffer starts with old text to show that the builder replaces the contents and does not
  // append to them.
  platform::WipedText out("stale contents\n");
  std::string error;
  ASSERT_TRUE(buildWireGuardConfigBuffer(config.driver, &out, &error)) << error;
  EXPECT_EQ(out.view(), "set=1\n"
                        "private_key=" + hexOf(config.driver.privateKey) + "\n"
                        "replace_peers=true\n"
                        "public_key=" + hexOf(config.driver.peerPublicKey) + "\n"
                        "endpoint=203.0.113.7:51820\n"
                        "persistent_keepalive_interval=25\n"
                        "replace_allowed_ips=true\n"
                        "allowed_ip=10.0.0.0/8\n"
                        "allowed_ip=192.168.4.0/24\n"
                        "allowed_ip=172.16.0.1/32\n"
                        "\n");
}

TEST(WireGuardConfigRequest, EndpointAgainTouchesNothingElse) {
  auto config = sampleConfig();
  platform::WipedText out("stale contents\n");
  // Without replace_peers and replace_allowed_ips the driver leaves the peer's allowed IPs,
  // keepalive and counters as they are.
  buildWireGuardEndpointRequest(config.driver.peerPublicKey, config.driver.endpoint, &out);
  EXPECT_EQ(out.view(), "set=1\n"
                        "public_key=" + hexOf(config.driver.peerPublicKey) + "\n"
                        "endpoint=203.0.113.7:51820\n"
                        "\n");
}

// Each case breaks one precondition. The check has to come before the first write, so that a
// caller whose request is refused still holds its previous text.
TEST(WireGuardConfigRequest, RefusedBeforeTheBufferIsTouched) {
  struct Case {
    const char* name;
    bool nullBuffer;
    bool emptyAllowed;
    bool ipv6Endpoint;
    const char* message;
  };
  for (const Case& c : {Case{"null", true, false, false, "null output buffer"},
                        Case{"empty", false, true, false, "allowedIps is empty"},
                        Case{"ipv6", false, false, true, "endpoint is not IPv4"}}) {
    auto config = sampleConfig();
    if (c.emptyAllowed) config.driver.allowedIps.clear();
    if (c.ipv6Endpoint) config.driver.endpoint.ipv6.sin6_family = AF_INET6;
    platform::WipedText out("previous");
    std::string error;
    EXPECT_FALSE(buildWireGuardConfigBuffer(config.driver, c.nullBuffer ? nullptr : &out, &error)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
    EXPECT_EQ(out.view(), "previous") << c.name;
  }
}

TEST(WireGuardConfigRequest, ReadBackChecks) {
  WireGuardKey key{};
  key.fill(0xA5);
  const std::string peer = "public_key=" + platform::keyToHex(key) + "\nrx_bytes=10\ntx_bytes=20\n";
  // A key is 32 bytes, written as 64 hex digits; this one cannot equal the a5 pattern expected
  // above.
  const std::string other = "public_key=" + std::string(64, '1') + "\nrx_bytes=1\ntx_bytes=2\n";
  const std::string device = "private_key=" + std::string(64, '7') + "\nlisten_port=5000\n";
  struct Case {
    std::string answer;
    bool ok;
    std::string message;
  };
  // An answer counts only if it is complete, reports errno=0 and holds exactly one peer with the
  // expected key. The two-peer answer contains the right key and is refused all the same. The
  // negative errno of the protocol shows up as a positive number in the message, -5 as err=5.
  const Case cases[] = {
      {device + peer + "errno=0\n\n", true, ""},
      {device + peer + other + "errno=0\n\n", false, "driver reports 2 peers, expected 1"},
      {device + "errno=0\n\n", false, "driver reports 0 peers, expected 1"},
      {device + other + "errno=0\n\n", false, "driver peer public key mismatch"},
      {device + "errno=-5\n\n", false, "GetConfiguration failed, err=5"},
      {device + peer + "\n", false, "GetConfiguration returned a malformed answer (answer without errno)"},
      {device + peer + "errno=0\n", false,
       "GetConfiguration returned a malformed answer (answer not terminated by a blank line)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(checkWireGuardReadBack(c.answer, key, &error), c.ok) << c.answer;
    EXPECT_EQ(error, c.message) << c.answer;
  }
}

// Received bytes add up to 100 + 5 = 105 and sent bytes to 7 + 3 = 10. The later handshake belongs
// to the first peer, so code that kept the last value it read would fail here.
TEST(WireGuardConfigRequest, CountersSumOverPeersWithTheLatestHandshake) {
  WireGuardPeerActivity activity;
  std::string answer = "private_key=" + std::string(64, '7') + "\npublic_key=" + std::string(64, '1') +
                       "\nrx_bytes=100\ntx_bytes=7\nlast_handshake_time_sec=1700000100\npublic_key=" +
                       std::string(64, '2') +
                       "\nrx_bytes=5\ntx_bytes=3\nlast_handshake_time_sec=1700000000\nerrno=0\n\n";
  ASSERT_TRUE(readWireGuardPeerActivity(answer, &activity));
  EXPECT_EQ(activity.rxBytes, 105u);
  EXPECT_EQ(activity.txBytes, 10u);
  EXPECT_EQ(activity.lastHandshakeSec, 1700000100);
  // The closing blank line is missing, so the answer counts as cut short.
  EXPECT_FALSE(readWireGuardPeerActivity("errno=0\n", &activity));
}

TEST(AllowedIpCoverage, CaptureAndCoverage) {
  struct Case {
    std::vector<const char*> allowed;
    const char* address;
    bool captured;
    std::uint64_t coverage;
  };
  const Case cases[] = {
      {{"0.0.0.0/0"}, "203.0.113.7", true, 4294967296ull},
      {{"0.0.0.0/1", "128.0.0.0/1"}, "203.0.113.7", true, 4294967296ull},
      {{"0.0.0.0/1"}, "203.0.113.7", false, 2147483648ull},
      {{"0.0.0.0/2"}, "10.1.2.3", true, 1073741824ull},
      {{"10.0.0.0/8"}, "203.0.113.7", false, 16777216ull},
      {{"10.0.0.0/8", "10.0.0.0/8"}, "10.200.0.1", true, 33554432ull},
      {{"203.0.113.7/32"}, "203.0.113.7", true, 1ull},
      {{"203.0.113.6/32"}, "203.0.113.7", false, 1ull},
  };
  for (const auto& c : cases) {
    std::vector<Ipv4Prefix> allowed;
    for (auto a : c.allowed) allowed.push_back(prefix(a));
    EXPECT_EQ(isCapturedByAllowedIps(allowed, ip(c.address)), c.captured) << c.allowed[0] << " " << c.address;
    EXPECT_EQ(allowedIpsCoverage(allowed), c.coverage) << c.allowed[0];
  }
}

}  // namespace
}  // namespace tunnelsvc::testing
