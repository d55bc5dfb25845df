/*
 * Converts IPv4 addresses between dotted text and four bytes in network order, and tests prefix
 * membership directly on those bytes.
 */
#include "tunnel_service/netcfg/ipv4_text.h"

#include <arpa/inet.h>

#include <cstring>

namespace tunnelsvc {

std::optional<platform::Ipv4Bytes> parseDottedIpv4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  platform::Ipv4Bytes bytes;
  std::memcpy(bytes.data(), &address, 4);
  return bytes;
}

std::string dottedIpv4(const platform::Ipv4Bytes& address) {
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, address.data(), text, sizeof text)) return "?";
  return text;
}

bool ipv4InPrefix(const platform::Ipv4Bytes& address, const platform::Ipv4Bytes& network, unsigned prefixLength) {
  if (prefixLength > 32) return false;
  std::uint32_t a, n;
  std::memcpy(&a, address.data(), 4);
  std::memcpy(&n, network.data(), 4);
  std::uint32_t mask = prefixLength == 0 ? 0 : htonl(~std::uint32_t(0) << (32 - prefixLength));
  return (a & mask) == (n & mask);
}

}  // namespace tunnelsvc
