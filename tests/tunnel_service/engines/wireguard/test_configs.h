/*
 * Helpers that turn literals into addresses, and one ready-made tunnel configuration that tests
 * adjust on their own copy.
 */
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "tunnel_service/config/wireguard_tunnel_config.h"

namespace tunnelsvc::testing {

// The text must parse: the result is dereferenced without a check.
inline Ipv4Address ip(const char* text) { return *parseIpv4Address(text); }
inline Ipv4Prefix prefix(const char* text) { return *parseIpv4Prefix(text); }

// A valid configuration: peer 203.0.113.7:51820, allowed 10.0.0.0/8,
// client 10.7.0.2/32, service 10.7.0.1, keepalive 15.
inline WireGuardTunnelConfig sampleConfig(std::initializer_list<const char*> allowed = {"10.0.0.0/8"}) {
  WireGuardTunnelConfig c;
  // Fixed keys that differ: 0x10 to 0x2F for the private one, 0xA0 to 0xBF for the peer's.
  for (int i = 0; i < 32; ++i) {
    c.driver.privateKey[i] = std::uint8_t(0x10 + i);
    c.driver.peerPublicKey[i] = std::uint8_t(0xA0 + i);
  }
  c.driver.endpoint.ipv4.sin_family = AF_INET;
  c.driver.endpoint.ipv4.sin_port = htons(51820);
  auto endpoint = ip("203.0.113.7");
  std::memcpy(&c.driver.endpoint.ipv4.sin_addr, endpoint.data(), 4);
  for (const char* a : allowed) c.driver.allowedIps.push_back(prefix(a));
  c.clientAddress = prefix("10.7.0.2/32");
  c.serviceVirtualIp = ip("10.7.0.1");
  // Same address as the driver endpoint; a test that moves one has to move both.
  c.endpointBypassIp = endpoint;
  c.mtu = 1280;
  return c;
}

}  // namespace tunnelsvc::testing
