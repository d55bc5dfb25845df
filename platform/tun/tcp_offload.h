#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// The header the TUN device puts before each packet when it is opened with
// offloads (the virtio-net header, host byte order).
struct VnetHeader {
  std::uint8_t flags = 0;
  std::uint8_t gsoType = 0;
  std::uint16_t hdrLen = 0;
  std::uint16_t gsoSize = 0;
  std::uint16_t csumStart = 0;
  std::uint16_t csumOffset = 0;
};
static_assert(sizeof(VnetHeader) == 10);

inline constexpr std::uint8_t kVnetNeedsCsum = 1;
inline constexpr std::uint8_t kVnetGsoNone = 0;
inline constexpr std::uint8_t kVnetGsoTcpV4 = 1;
inline constexpr std::uint8_t kVnetGsoEcn = 0x80;

// Joins consecutive in-order segments of one TCP/IPv4 flow into one packet the
// kernel takes whole (one write, one pass through its stack). Only segments the
// kernel's own receive merging would join are joined, so the merged packet is
// the same to the receiving socket as the segments one by one.
class TcpCoalescer {
 public:
  static constexpr std::size_t kMaxPacket = 0xFFFF;

  TcpCoalescer();

  bool holding() const { return segments_ > 0; }
  // Begins a held packet with `packet` when it is a segment that could be
  // joined; false: write it as it is.
  bool start(const std::uint8_t* packet, std::size_t size);
  // Adds `packet` to the held packet; false when it does not continue it.
  bool merge(const std::uint8_t* packet, std::size_t size);
  // The held packet ready to write, its header first; valid until the next
  // start. Empties the hold.
  const std::uint8_t* take(std::size_t* size);

 private:
  std::vector<std::uint8_t> buffer_;  // header, then the packet
  std::size_t length_ = 0;            // packet bytes held
  std::size_t segments_ = 0;
  std::size_t headerLength_ = 0;      // IP and TCP headers
  std::size_t segmentSize_ = 0;       // payload of the first segment
  std::size_t lastPayload_ = 0;
  std::uint16_t lastId_ = 0;
  int idStep_ = -1;                   // 1: IDs count up, 0: fixed, -1: not known yet
  std::uint32_t nextSeq_ = 0;
  bool closed_ = false;               // the last segment ended the run (PSH or short)
};

// Fills in the checksum the kernel left for the device: the field at
// `start + offset` holds the pseudo-header sum. False when it lies outside the packet.
bool completeChecksum(std::uint8_t* packet, std::size_t size, std::size_t start, std::size_t offset);

// Splits a TCP/IPv4 packet the kernel handed over for segmentation into packets
// of at most `segmentSize` payload bytes each, with their own IP length, ID and
// checksum and TCP sequence number, flags and checksum. The packets are put
// back to back into `out`, their sizes into `sizes`. False when the packet is
// not one that can be split so.
bool segmentTcpV4(const std::uint8_t* packet, std::size_t size, std::size_t segmentSize, std::vector<std::uint8_t>& out,
                  std::vector<std::uint16_t>& sizes);

}  // namespace platform
