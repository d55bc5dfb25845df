/*
 * Derives a tunnel MTU from the up link whose IPv4 default route has the lowest sum of route and
 * interface metric, leaving out the tunnel's own routes; 0 tells the caller that no such link was
 * found.
 */
#include <algorithm>

#include "tunnel_service/netcfg/network_configurator.h"

namespace tunnelsvc {

namespace {
constexpr std::uint32_t kTunnelOverhead = 80;
constexpr std::uint32_t kMinimumMtu = 576;
}  // namespace

std::uint32_t NetworkConfigurator::automaticMtu(InterfaceIndex tunnel) {
  return automaticMtu(tunnel, *platform::makeNetlinkLayer());
}

std::uint32_t NetworkConfigurator::automaticMtu(InterfaceIndex tunnel, platform::NetLayer& net) {
  std::vector<platform::RouteRow> routes;
  if (net.listRoutes(&routes) != 0) return 0;
  bool found = false;
  std::uint32_t bestKey = 0;
  std::uint32_t physicalMtu = 0;
  for (const auto& row : routes) {
    if (row.prefixLength != 0 || row.ifIndex == tunnel) continue;
    platform::LinkInfo link;
    if (net.getLink(row.ifIndex, &link) != 0 || !link.operUp || link.mtu == 0) continue;
    platform::Ipv4InterfaceInfo info;
    if (net.getIpv4Interface(row.ifIndex, &info) != 0) continue;
    std::uint32_t key = row.metric + info.metric;
    if (!found || key < bestKey) {
      found = true;
      bestKey = key;
      physicalMtu = link.mtu;
    }
  }
  if (!found) return 0;
  // The subtraction below is unsigned, so an MTU under 80 would wrap to a huge value. Otherwise
  // 1500 gives 1420, while 600 gives 520 and is raised to 576.
  if (physicalMtu <= kTunnelOverhead) return kMinimumMtu;
  return std::max(physicalMtu - kTunnelOverhead, kMinimumMtu);
}

}  // namespace tunnelsvc
