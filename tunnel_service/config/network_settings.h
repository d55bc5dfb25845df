#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tunnelsvc {

// One route through the tunnel.
struct NetworkRoute {
  std::string network;  // dotted IPv4 text
  std::uint8_t prefixLength = 32;

  friend bool operator==(const NetworkRoute&, const NetworkRoute&) = default;
};

// What the network configurator applies to a tunnel interface.
struct NetworkSettings {
  std::string clientIp;            // dotted IPv4 address of the tunnel interface
  std::uint8_t prefixLength = 32;  // on-link prefix length of clientIp
  std::string serviceIp;           // dotted IPv4 address of the service side
  std::vector<NetworkRoute> routes;
  bool routesEnabled = true;  // false = no routes at all
  std::vector<std::string> dnsServers;
  std::int32_t mtu = 1280;  // 0 or less = automatic

  friend bool operator==(const NetworkSettings&, const NetworkSettings&) = default;
};

}  // namespace tunnelsvc
