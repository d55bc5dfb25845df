#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel_service/config/online_tunnel_config.h"
#include "tunnel_service/config/wireguard_tunnel_config.h"
#include "tunnel_service/ipc/message.h"

namespace tunnelsvc {
namespace {

// A request as it arrives on the pipe: encoded by the client, decoded by the server.
Message overThePipe(const Message& sent) {
  Message received;
  EXPECT_TRUE(Message::decode(sent.encode(), received));
  return received;
}

TEST(ParseFromMessage, WireGuardRequestFromThePipe) {
  Message request;
  request.type = "applyConfig";
  request.addField("provider", "wireguard");
  request.addField("peerPublicKey", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=");
  request.addField("endpointIp", "203.0.113.7");
  request.addField("endpointPort", "51820");
  request.addField("allowedIps", "10.0.0.0/8");
  request.addField("clientAddress", "10.7.0.2/16");
  request.addField("serviceVirtualIp", "10.7.0.1");
  request.addField("persistentKeepalive", "-5");
  request.addField("endpointPort", "1");  // later duplicates are never read
  // Blob bytes that look like separators are carried as they are.
  request.blob.assign(32, 0x1F);
  request.blob[0] = '=';

  WireGuardTunnelConfig config;
  std::string error;
  ASSERT_TRUE(parseWireGuardTunnelConfig(overThePipe(request), &config, &error)) << error;
  EXPECT_EQ(config.driver.privateKey[0], '=');
  EXPECT_EQ(config.driver.privateKey[31], 0x1F);
  EXPECT_EQ(ntohs(config.driver.endpoint.ipv4.sin_port), 51820);
  EXPECT_EQ(config.driver.persistentKeepalive, 0);
  EXPECT_EQ(config.mtu, 0);
  EXPECT_TRUE(config.validate(&error)) << error;

  request.blob.pop_back();
  WireGuardTunnelConfig shortKey;
  EXPECT_FALSE(parseWireGuardTunnelConfig(overThePipe(request), &shortKey, &error));
  EXPECT_EQ(error, "private key blob must be exactly 32 bytes");
}

TEST(ParseFromMessage, OnlineRequestFromThePipe) {
  Message request;
  request.type = "applyConfig";
  request.addField("provider", "ssh");
  request.addField("endpoint", "[fd00::1]:2222");
  request.addField("mtu", " +1400 bytes");
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
  request.blob.assign(key.begin(), key.end());

  const OnlineTunnelConfig config = parseOnlineTunnelConfig(overThePipe(request));
  EXPECT_EQ(config.provider, "ssh");
  EXPECT_EQ(config.mtu, 1400);
  EXPECT_EQ(config.privateKey, key);
  const SshSessionConfig session = makeSshSessionConfig(config);
  EXPECT_EQ(session.host, "fd00::1");
  EXPECT_EQ(session.port, 2222);
}

}  // namespace
}  // namespace tunnelsvc
