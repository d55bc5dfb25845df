/*
 * Parses and prints IPv4 addresses and CIDR networks strictly: spaces, signs and missing groups
 * give no value instead of a partial one. Both validity checks run the same parsers, so they
 * accept exactly what parsing accepts.
 */
#include "app/shared/modules/connection/allowed_ips/ipv4.h"

#include <fmt/format.h>

namespace connection {

namespace {

// Reads 1..maxDigits decimal digits; nothing for other characters or lengths.
std::optional<unsigned> readDecimal(std::string_view text, size_t maxDigits) {
  // The length limit also rules out overflow, as callers allow 3 digits at most.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<IPAddress> IPAddress::fromString(std::string_view text) {
  uint32_t value = 0;
  for (int group = 0; group < 4; ++group) {
    const size_t dot = text.find('.');
    const bool lastGroup = group == 3;
    // The first three groups need a dot after them and the fourth must have none: "1.2.3" fails at
    // the third group, "1.2.3.4.5" at the fourth.
    if (lastGroup != (dot == std::string_view::npos)) return std::nullopt;
    const auto part = readDecimal(lastGroup ? text : text.substr(0, dot), 3);
    if (!part || *part > 255) return std::nullopt;
    value = (value << 8) | *part;
    if (!lastGroup) text.remove_prefix(dot + 1);
  }
  return IPAddress{value};
}

std::string IPAddress::toString() const {
  return fmt::format("{}.{}.{}.{}", value >> 24, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

std::optional<IPNetwork> IPNetwork::fromCIDR(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto address = IPAddress::fromString(text.substr(0, slash));
  const auto prefix = readDecimal(text.substr(slash + 1), 2);
  // mask() shifts by 32 - prefix, which a prefix above 32 would make negative.
  if (!address || !prefix || *prefix > 32) return std::nullopt;
  return IPNetwork{*address, static_cast<int>(*prefix)};
}

std::string IPNetwork::toString() const { return fmt::format("{}/{}", address.toString(), prefix); }

bool isValidIPAddress(std::string_view text) { return IPAddress::fromString(text).has_value(); }

bool isValidCIDR(std::string_view text) { return IPNetwork::fromCIDR(text).has_value(); }

}  // namespace connection
