#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// One's-complement sum of `size` bytes read as big-endian 16-bit words (an odd
// last byte is padded with zero), added to `initial`; not folded.
std::uint64_t onesComplementSum(const std::uint8_t* data, std::size_t size, std::uint64_t initial = 0);
// Folds a sum to 16 bits.
std::uint16_t foldChecksum(std::uint64_t sum);
// Sum of the IPv4 pseudo-header of a transport segment of `length` bytes.
std::uint64_t ipv4PseudoHeaderSum(const std::uint8_t* ipHeader, std::uint8_t protocol, std::uint16_t length);

inline std::uint16_t readBe16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t readBe32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline void writeBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
inline void writeBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// Recomputes the header checksum of the IPv4 header at `ip` (`headerLength` bytes).
void setIpv4HeaderChecksum(std::uint8_t* ip, std::size_t headerLength);

}  // namespace platform
