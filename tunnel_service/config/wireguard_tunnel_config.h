#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tunnel_service/config/config_fields.h"
#include "tunnel_service/config/ipv4.h"
#include "tunnel_service/config/network_settings.h"

namespace tunnelsvc {

using WireGuardKey = std::array<std::uint8_t, 32>;

// A socket address of either family; every byte not set explicitly is zero.
struct InetSocketAddress {
  union {
    sockaddr_in ipv4;
    sockaddr_in6 ipv6;
    sa_family_t family;
  };

  InetSocketAddress() noexcept;
};

// The part of a WireGuard configuration that goes to the driver. The private
// key is zeroed when a copy is destroyed or moved from.
struct WireGuardDriverConfig {
  WireGuardKey privateKey{};
  WireGuardKey peerPublicKey{};
  InetSocketAddress endpoint;  // AF_INET, port in network order
  std::vector<Ipv4Prefix> allowedIps;
  std::uint16_t persistentKeepalive = 15;  // seconds, 0 = off

  WireGuardDriverConfig() = default;
  WireGuardDriverConfig(const WireGuardDriverConfig& other) = default;
  WireGuardDriverConfig(WireGuardDriverConfig&& other) noexcept;
  WireGuardDriverConfig& operator=(const WireGuardDriverConfig& other) = default;
  WireGuardDriverConfig& operator=(WireGuardDriverConfig&& other) noexcept;
  ~WireGuardDriverConfig();

  void wipePrivateKey() noexcept;
};

// One WireGuard tunnel configuration as received on the pipe, parsed, put into
// canonical order and checked.
struct WireGuardTunnelConfig {
  WireGuardDriverConfig driver;
  Ipv4Prefix clientAddress{{}, 32};
  Ipv4Address serviceVirtualIp{};
  std::vector<Ipv4Address> dnsServers;
  std::int32_t mtu = 0;  // 0 = automatic
  bool tableOff = false;  // true = no routes on the tunnel interface
  Ipv4Address endpointBypassIp{};
  std::vector<Ipv4Address> managerIps;

  WireGuardTunnelConfig() = default;
  WireGuardTunnelConfig(const WireGuardTunnelConfig&) = default;
  WireGuardTunnelConfig(WireGuardTunnelConfig&&) noexcept = default;
  WireGuardTunnelConfig& operator=(const WireGuardTunnelConfig&) = default;
  WireGuardTunnelConfig& operator=(WireGuardTunnelConfig&&) noexcept = default;
  ~WireGuardTunnelConfig();

  // Clears host bits of allowed IPs, sorts and de-duplicates the lists.
  void normalize();
  // First failing check writes its message into `error` (when given).
  bool validate(std::string* error) const;
  // Overwrites the 32 bytes of driver.privateKey with zeros.
  void wipePrivateKey() noexcept;
};

// Fills `config` (default-constructed by the caller) field by field from an
// "applyConfig" request; on failure writes the first failing field's message.
bool parseWireGuardTunnelConfig(const ConfigFieldReader& fields, WireGuardTunnelConfig* config, std::string* error);

bool parseWireGuardTunnelConfig(const Message& request, WireGuardTunnelConfig* config, std::string* error);

// Settings for the network configurator derived from a WireGuard configuration.
NetworkSettings makeWireGuardNetworkSettings(const WireGuardTunnelConfig& config);

}  // namespace tunnelsvc
