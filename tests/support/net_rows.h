#pragma once

// Short builders for the IPv4 values and route rows the network layer takes,
// so a test reads like the routing table it sets up.

#include <cstdint>

#include "platform/netlink/net_layer.h"

namespace testsupport {

inline platform::Ipv4Bytes ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)};
}

inline platform::RouteRow route(unsigned ifIndex, platform::Ipv4Bytes destination, std::uint8_t prefixLength,
                                platform::Ipv4Bytes nextHop, std::uint32_t metric) {
  platform::RouteRow row;
  row.ifIndex = ifIndex;
  row.destination = destination;
  row.prefixLength = prefixLength;
  row.nextHop = nextHop;
  row.metric = metric;
  return row;
}

}  // namespace testsupport
