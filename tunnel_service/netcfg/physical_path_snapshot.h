#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/netlink/net_layer.h"
#include "tunnel_service/netcfg/interface_index.h"

namespace tunnelsvc {

// The best physical default path.
struct PhysicalPathSnapshot {
  bool valid = false;                     // a qualifying default route was found
  InterfaceIndex interfaceIndex = 0;        // interface of the winning default route
  std::uint32_t ifIndex = 0;              // interface index from the winning route row
  std::array<std::uint8_t, 4> nextHop{};  // network order; 0.0.0.0 for an on-link default route
  std::uint32_t mtu = 0;                  // that interface's IPv4 MTU; 0 when it could not be read
  std::string text;                       // "if=<ifIndex> gw=<next hop> mtu=<mtu>"; empty when not valid
  std::uint64_t baselineEpoch = 0;        // on a delivered event: the monitor's epoch at detection
};

// Reads the routes and picks the default route with the lowest metric (first wins a tie),
// skipping interfaces without carrier and, when `excludeTunnel`, the tunnel interface.
PhysicalPathSnapshot takePhysicalPathSnapshot(platform::NetLayer& net, bool excludeTunnel, InterfaceIndex tunnel);

}  // namespace tunnelsvc
