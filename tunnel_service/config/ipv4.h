#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunnelsvc {

// IPv4 address in network byte order, as inet_pton writes it.
using Ipv4Address = std::array<std::uint8_t, 4>;

// An IPv4 address with a prefix length (0 to 32 after validation).
struct Ipv4Prefix {
  Ipv4Address address{};
  std::uint8_t prefixLength = 0;

  friend bool operator==(const Ipv4Prefix&, const Ipv4Prefix&) = default;
};

// Dotted four-part decimal form only; nothing else is accepted.
std::optional<Ipv4Address> parseIpv4Address(std::string_view text);

// "a.b.c.d" (length 32) or "a.b.c.d/N" where N is one or two ASCII digits from 0 to 32.
std::optional<Ipv4Prefix> parseIpv4Prefix(std::string_view text);

// Dotted text of an address.
std::string formatIpv4Address(const Ipv4Address& address);

// The address as an unsigned number in host order (the numeric order of the dotted form).
std::uint32_t ipv4ToHostOrder(const Ipv4Address& address);
Ipv4Address ipv4FromHostOrder(std::uint32_t value);

}  // namespace tunnelsvc
