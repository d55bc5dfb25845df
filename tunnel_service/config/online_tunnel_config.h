#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tunnel_service/config/config_fields.h"
#include "tunnel_service/config/network_settings.h"
#include "tunnel_service/config/secret_memory.h"

namespace tunnelsvc {

// A non-WireGuard ("ssh") tunnel configuration, texts exactly as received.
struct OnlineTunnelConfig {
  std::string provider;
  std::string endpoint;  // host, host:port, [ipv6]:port or a bare IPv6 address
  std::string hostKey;
  std::string managerIps;  // comma-separated
  std::string clientVirtualIp;
  std::string serviceVirtualIp;
  std::string proxyCidrs;  // comma-separated, each network[/prefix]
  std::string dnsServers;  // comma-separated
  std::int32_t mtu = 0;    // below 1 = default 1280
  SecretText privateKey;   // the request's blob, zeroed on release
};

// What the SSH tunnel engine needs to open its session.
struct SshSessionConfig {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::string hostKey;
  std::vector<std::string> managerIps;
  SecretText privateKey;  // zeroed on release
};

// Never fails.
OnlineTunnelConfig parseOnlineTunnelConfig(const ConfigFieldReader& fields);

OnlineTunnelConfig parseOnlineTunnelConfig(const Message& request);

SshSessionConfig makeSshSessionConfig(const OnlineTunnelConfig& config);
NetworkSettings makeNetworkSettings(const OnlineTunnelConfig& config);

}  // namespace tunnelsvc
