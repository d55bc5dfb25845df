#pragma once

#include <cstdint>
#include <vector>

#include "tunnel_service/config/ipv4.h"

namespace tunnelsvc {

// True when some allowed IP covers `address` (a /0 covers everything).
bool isCapturedByAllowedIps(const std::vector<Ipv4Prefix>& allowedIps, const Ipv4Address& address);

// Number of addresses the allowed IPs cover, overlapping entries counted twice.
std::uint64_t allowedIpsCoverage(const std::vector<Ipv4Prefix>& allowedIps);

}  // namespace tunnelsvc
