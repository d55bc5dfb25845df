/*
 * Converts IPv4 addresses and prefixes between text, four network-order bytes and a host-order
 * number. Addresses go through inet_pton and inet_ntop; prefix parsing hands the part before the
 * slash to the address parser and reads the length itself. Malformed text comes back as nullopt,
 * not as a default.
 */
#include "tunnel_service/config/ipv4.h"

#include <arpa/inet.h>

namespace tunnelsvc {

std::optional<Ipv4Address> parseIpv4Address(std::string_view text) {
  // inet_pton needs a terminated string and would stop at an embedded NUL.
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string terminated(text);
  Ipv4Address address{};
  if (inet_pton(AF_INET, terminated.c_str(), address.data()) != 1) {
    return std::nullopt;
  }
  return address;
}

std::optional<Ipv4Prefix> parseIpv4Prefix(std::string_view text) {
  const std::size_t slash = text.find('/');
  // Without a slash, substr(0, npos) passes the whole text on.
  const auto address = parseIpv4Address(text.substr(0, slash));
  if (!address) {
    return std::nullopt;
  }
  if (slash == std::string_view::npos) {
    return Ipv4Prefix{*address, 32};
  }
  // Only plain digits: a lenient reading would turn "/x" into /0, a default route.
  const std::string_view length = text.substr(slash + 1);
  // Two digits at most keep the value at 99 or below, so it cannot overflow; "/024" is refused
  // while "/08" reads as 8.
  if (length.empty() || length.size() > 2) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : length) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 32) {
    return std::nullopt;
  }
  return Ipv4Prefix{*address, static_cast<std::uint8_t>(value)};
}

std::string formatIpv4Address(const Ipv4Address& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, address.data(), text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

std::uint32_t ipv4ToHostOrder(const Ipv4Address& address) {
  return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) | (std::uint32_t{address[2]} << 8) |
         std::uint32_t{address[3]};
}

Ipv4Address ipv4FromHostOrder(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace tunnelsvc
