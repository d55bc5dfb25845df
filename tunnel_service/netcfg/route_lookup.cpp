/*
 * Longest-prefix route lookup restricted to one interface; the result is a copy, or empty when no
 * route there covers the destination.
 */
#include "tunnel_service/netcfg/route_lookup.h"

#include "tunnel_service/netcfg/ipv4_text.h"

namespace tunnelsvc {

std::optional<platform::RouteRow> bestRouteVia(const std::vector<platform::RouteRow>& routes,
                                               const platform::Ipv4Bytes& destination, unsigned ifIndex) {
  const platform::RouteRow* best = nullptr;
  for (const auto& row : routes) {
    if (row.ifIndex != ifIndex || !ipv4InPrefix(destination, row.destination, row.prefixLength)) continue;
    // A matching /16 with metric 500 beats a /8 with metric 5; the metric decides only between
    // equal lengths.
    if (!best || row.prefixLength > best->prefixLength ||
        (row.prefixLength == best->prefixLength && row.metric < best->metric))
      best = &row;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace tunnelsvc
