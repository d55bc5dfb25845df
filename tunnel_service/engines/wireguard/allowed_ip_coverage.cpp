/*
 * Tests whether IPv4 prefixes cover an address and adds up their sizes, skipping prefix lengths
 * above 32.
 */
#include "tunnel_service/engines/wireguard/allowed_ip_coverage.h"

namespace tunnelsvc {

bool isCapturedByAllowedIps(const std::vector<Ipv4Prefix>& allowedIps, const Ipv4Address& address) {
  const std::uint32_t target = ipv4ToHostOrder(address);
  for (const auto& prefix : allowedIps) {
    if (prefix.prefixLength == 0) return true;
    if (prefix.prefixLength > 32) continue;
    // For /24, 0xFFFFFFFF >> 24 is 0xFF, whose complement is 0xFFFFFF00. A /32 is handled apart
    // because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = prefix.prefixLength == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix.prefixLength);
    if ((ipv4ToHostOrder(prefix.address) & mask) == (target & mask)) return true;
  }
  return false;
}

std::uint64_t allowedIpsCoverage(const std::vector<Ipv4Prefix>& allowedIps) {
  std::uint64_t sum = 0;
  for (const auto& prefix : allowedIps) {
    // The sum is 64-bit because a /0 alone adds 2^32; a /24 adds 256.
    if (prefix.prefixLength <= 32) sum += std::uint64_t(1) << (32 - prefix.prefixLength);
  }
  return sum;
}

}  // namespace tunnelsvc
