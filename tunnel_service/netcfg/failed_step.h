#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/netlink/net_layer.h"
#include "tunnel_service/netcfg/ipv4_text.h"

namespace tunnelsvc {

// Lines about failed network steps keep the words support searches for and say
// after a colon what failed on this machine: the step and the errno text.
inline std::string failedStep(std::string_view step, int err) {
  return fmt::format(": {} failed: {}", step, std::strerror(err));
}

// "10.0.0.0/8 via 192.168.1.1 on link 7 metric 5", the way `ip route` reads a route.
inline std::string routeText(const platform::RouteRow& row) {
  std::string text = fmt::format("{}/{}", dottedIpv4(row.destination), unsigned(row.prefixLength));
  if (row.nextHop != platform::Ipv4Bytes{}) text += " via " + dottedIpv4(row.nextHop);
  text += fmt::format(" on link {}", row.ifIndex);
  if (row.metric != 0) text += fmt::format(" metric {}", row.metric);
  return text;
}

}  // namespace tunnelsvc
