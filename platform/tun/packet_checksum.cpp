#include "platform/tun/packet_checksum.h"

#include <cstring>

namespace platform {

std::uint64_t onesComplementSum(const std::uint8_t* data, std::size_t size, std::uint64_t sum) {
  // 32-bit big-endian words into a 64-bit accumulator: no carry is lost for
  // anything shorter than several gigabytes.
  while (size >= 4) {
    sum += readBe32(data);
    data += 4;
    size -= 4;
  }
  if (size >= 2) {
    sum += readBe16(data);
    data += 2;
    size -= 2;
  }
  if (size == 1) sum += std::uint32_t(data[0]) << 8;
  return sum;
}

std::uint16_t foldChecksum(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return std::uint16_t(sum);
}

std::uint64_t ipv4PseudoHeaderSum(const std::uint8_t* ipHeader, std::uint8_t protocol, std::uint16_t length) {
  return onesComplementSum(ipHeader + 12, 8) + protocol + length;
}

void setIpv4HeaderChecksum(std::uint8_t* ip, std::size_t headerLength) {
  ip[10] = ip[11] = 0;
  writeBe16(ip + 10, std::uint16_t(~foldChecksum(onesComplementSum(ip, headerLength))));
}

}  // namespace platform
