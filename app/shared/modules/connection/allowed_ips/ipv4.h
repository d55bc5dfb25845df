// IPv4 addresses and CIDR networks for the tunnel's allowed-IP arithmetic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace connection {

struct IPAddress {
  uint32_t value = 0;

  // Dotted quad; nothing when the text is not one (groups read as decimal, leading zeros allowed).
  static std::optional<IPAddress> fromString(std::string_view text);
  std::string toString() const;
  friend bool operator==(IPAddress, IPAddress) = default;
};

struct IPNetwork {
  IPAddress address;  // as written; comparisons mask it with the prefix
  int prefix = 32;

  // "<address>/<prefix>"; nothing when malformed.
  static std::optional<IPNetwork> fromCIDR(std::string_view text);
  std::string toString() const;

  uint32_t mask() const { return prefix == 0 ? 0u : ~uint32_t{0} << (32 - prefix); }
  uint32_t first() const { return address.value & mask(); }
  uint32_t last() const { return first() | ~mask(); }
  IPNetwork aligned() const { return {IPAddress{first()}, prefix}; }

  bool contains(IPAddress a) const { return (a.value & mask()) == first(); }
  bool contains(const IPNetwork& other) const {
    return other.prefix >= prefix && (other.address.value & mask()) == first();
  }
  bool overlaps(const IPNetwork& other) const { return contains(other) || other.contains(*this); }
  friend bool operator==(const IPNetwork&, const IPNetwork&) = default;
};

// Four groups of 1 to 3 decimal digits, each 0..255.
bool isValidIPAddress(std::string_view text);
// A valid address, "/", then 1 or 2 decimal digits 0..32.
bool isValidCIDR(std::string_view text);

}  // namespace connection
