#pragma once

#include <optional>
#include <vector>

#include "platform/netlink/net_layer.h"

namespace tunnelsvc {

// The route a packet to `destination` leaving through `ifIndex` would take among
// `routes`: longest prefix, then lowest metric, then the earlier row.
std::optional<platform::RouteRow> bestRouteVia(const std::vector<platform::RouteRow>& routes,
                                               const platform::Ipv4Bytes& destination, unsigned ifIndex);

}  // namespace tunnelsvc
