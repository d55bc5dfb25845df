/*
 * Picks the default route to treat as the physical path and formats it as the text by which the
 * monitor detects changes; a failed route listing or no candidate gives a snapshot with `valid`
 * false.
 */
#include "tunnel_service/netcfg/physical_path_snapshot.h"

#include <fmt/format.h>

#include <vector>

#include "tunnel_service/netcfg/ipv4_text.h"

namespace tunnelsvc {

PhysicalPathSnapshot takePhysicalPathSnapshot(platform::NetLayer& net, bool excludeTunnel, InterfaceIndex tunnel) {
  PhysicalPathSnapshot snapshot;
  std::vector<platform::RouteRow> routes;
  if (net.listRoutes(&routes) != 0) return snapshot;

  const platform::RouteRow* best = nullptr;
  std::uint32_t bestKey = 0;
  std::uint32_t bestMtu = 0;
  for (const auto& row : routes) {
    if (row.prefixLength != 0) continue;
    if (excludeTunnel && row.ifIndex == tunnel) continue;
    platform::Ipv4InterfaceInfo info;
    std::uint32_t metric = 0;
    std::uint32_t mtu = 0;
    // An interface that cannot be read stays a candidate, with its metric and MTU counted as 0.
    if (net.getIpv4Interface(row.ifIndex, &info) == 0) {
      if (!info.connected) continue;
      metric = info.metric;
      mtu = info.mtu;
    }
    // A route metric of 100 on an interface with metric 50 gives 150 and beats 600 plus 0.
    std::uint32_t key = row.metric + metric;
    if (!best || key < bestKey) {
      best = &row;
      bestKey = key;
      bestMtu = mtu;
    }
  }
  if (!best) return snapshot;

  snapshot.valid = true;
  snapshot.interfaceIndex = best->ifIndex;
  snapshot.ifIndex = best->ifIndex;
  snapshot.nextHop = best->nextHop;
  snapshot.mtu = bestMtu;
  snapshot.text = fmt::format("if={} gw={} mtu={}", snapshot.ifIndex, dottedIpv4(snapshot.nextHop), snapshot.mtu);
  return snapshot;
}

}  // namespace tunnelsvc
