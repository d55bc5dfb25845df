// The "wgApplyConfig" arguments built from the tunnel model: each refusal with its
// exact text, the endpoint split (IPv6 rows included), and a complete map.
#include <gtest/gtest.h>

#include <QByteArray>

#include "app/yarv/vpn/wireguard_apply_args.h"

namespace yarv {
namespace {

// Checks how one set of inputs becomes either complete "wgApplyConfig" arguments or a single error
// text. valid() gives inputs the builder accepts; the refusal test spoils a fresh copy per row,
// and the complete-map test uses them unchanged, so editing valid() also changes what that test
// must expect. The endpoint split is tested through splitEndpoint as well as through the builder.
// keyOf repeats the byte 0x11, so a key of the wrong length is still good base64 and reaches the
// length check.
std::string keyOf(int bytes) { return QByteArray(bytes, '\x11').toBase64().toStdString(); }

WireGuardApplyInputs valid() {
  WireGuardApplyInputs in;
  in.endpoint = "198.51.100.9:51820";
  in.privateKeyBase64 = keyOf(32);
  in.keySource = "local";
  // The spaces and the blank middle entry are there to be dropped: the complete map expects two
  // trimmed ranges from this text.
  in.allowedIps = " 10.9.0.0/16, ,192.168.7.0/24 ";
  in.clientVirtualIp = "10.9.0.2";
  in.servicePublicKey = "peer-pub";
  in.serviceVirtualIp = "10.9.0.1";
  in.dnsServers = {" 10.9.0.53 ", "", "1.1.1.1"};
  in.managerIps = {"203.0.113.1"};
  return in;
}

TEST(WireGuardApplyArgs, RefusalsCarryTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(WireGuardApplyInputs&)> change;
    std::string error;
  } cases[] = {
      {"no colon", [](auto& in) { in.endpoint = "node.example"; }, "endpoint without port: node.example"},
      {"colon first", [](auto& in) { in.endpoint = ":51820"; }, "endpoint without port: :51820"},
      {"empty", [](auto& in) { in.endpoint = ""; }, "endpoint without port: "},
      {"bare IPv6", [](auto& in) { in.endpoint = "2001:db8::1"; }, "endpoint without port: 2001:db8::1"},
      {"bare IPv6 with port", [](auto& in) { in.endpoint = "2001:db8::1:51820"; },
       "endpoint without port: 2001:db8::1:51820"},
      {"bracket without port", [](auto& in) { in.endpoint = "[2001:db8::1]"; }, "endpoint without port: [2001:db8::1]"},
      {"port 0", [](auto& in) { in.endpoint = "node:0"; }, "endpoint port invalid: node:0"},
      {"port text", [](auto& in) { in.endpoint = "node:abc"; }, "endpoint port invalid: node:abc"},
      {"port negative", [](auto& in) { in.endpoint = "node:-5"; }, "endpoint port invalid: node:-5"},
      {"port too big", [](auto& in) { in.endpoint = "node:70000"; }, "endpoint port invalid: node:70000"},
      {"no port after colon", [](auto& in) { in.endpoint = "node:"; }, "endpoint port invalid: node:"},
      {"not base64",
       [](auto& in) {
         // The source changes along with the key, so the row shows that the error repeats the
         // input's keySource and not a fixed "local".
         in.privateKeyBase64 = "not*base64!";
         in.keySource = "delivered";
       },
       "client private key is not valid base64 keySource=delivered"},
      {"31 bytes", [](auto& in) { in.privateKeyBase64 = keyOf(31); },
       "client private key is not 32 bytes keySource=local"},
      {"33 bytes", [](auto& in) { in.privateKeyBase64 = keyOf(33); },
       "client private key is not 32 bytes keySource=local"},
      {"no allowed IPs", [](auto& in) { in.allowedIps = " , ,"; }, "actualAllowedIPs is empty"},
      {"no client IP", [](auto& in) { in.clientVirtualIp = ""; }, "clientVirtualIP or servicePubKey missing"},
      {"no peer key", [](auto& in) { in.servicePublicKey = ""; }, "clientVirtualIP or servicePubKey missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy per row keeps one row's damage out of the next, so a refusal comes from that
    // row's change.
    WireGuardApplyInputs in = valid();
    c.change(in);
    const WireGuardApplyBuild build = buildWireGuardApplyArgs(in);
    EXPECT_FALSE(build.arguments.has_value());
    EXPECT_EQ(build.error, c.error);
  }
}

// The rows take both ends of the port range, 1 and 65535; 0 and 70000 are refused above. A
// bracketed IPv6 host loses its brackets: "[::1]:65535" gives "::1".
TEST(WireGuardApplyArgs, EndpointSplitsAtTheLastColon) {
  struct Case {
    const char* endpoint;
    const char* host;
    int64_t port;
  } cases[] = {
      {"host:51820", "host", 51820},
      {"198.51.100.9:1", "198.51.100.9", 1},
      {"[2001:db8::1]:51820", "2001:db8::1", 51820},
      {"[::1]:65535", "::1", 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const EndpointSplit split = splitEndpoint(c.endpoint);
    EXPECT_EQ(split.error, "");
    EXPECT_EQ(split.host, c.host);
    EXPECT_EQ(split.port, c.port);
  }
}

TEST(WireGuardApplyArgs, ACompleteMap) {
  const WireGuardApplyBuild build = buildWireGuardApplyArgs(valid());
  // Stops the test here, with the builder's error, because the next line reads the optional's
  // value.
  ASSERT_TRUE(build.arguments.has_value()) << build.error;
  const WireGuardApplyArguments& a = *build.arguments;
  EXPECT_EQ(a.privateKey, std::vector<uint8_t>(32, 0x11));
  EXPECT_EQ(a.peerPublicKey, "peer-pub");
  EXPECT_EQ(a.endpointIp, "198.51.100.9");
  EXPECT_EQ(a.endpointPort, 51820);
  EXPECT_EQ(a.clientAddress, "10.9.0.2/16");
  EXPECT_EQ(a.allowedIps, (std::vector<std::string>{"10.9.0.0/16", "192.168.7.0/24"}));
  EXPECT_EQ(a.serviceVirtualIp, "10.9.0.1");
  EXPECT_EQ(a.dnsServers, (std::vector<std::string>{"10.9.0.53", "1.1.1.1"}));
  EXPECT_EQ(a.managerIps, (std::vector<std::string>{"203.0.113.1"}));
  // valid() sets no MTU, so this value does not come from the inputs written above.
  EXPECT_EQ(a.mtu, 1280);
}

}  // namespace
}  // namespace yarv
