/*
 * Converts TCP/IPv4 traffic between link-sized packets and the large ones a TUN device exchanges
 * with the kernel. For writes, the coalescer copies a first segment into its buffer, appends the
 * payload of each segment that continues it, and patches lengths and checksums only when the
 * result is taken. For reads, one large packet is cut into complete small ones, or a checksum left
 * open is finished in place. The coalescer has no lock of its own, so its callers must serialise
 * their calls.
 */
#include "platform/tun/tcp_offload.h"

#include <algorithm>
#include <cstring>

#include "platform/tun/packet_checksum.h"

namespace platform {
namespace {

constexpr std::size_t kVnetSize = sizeof(VnetHeader);
constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kProtoUdp = 17;
constexpr std::uint8_t kTcpFin = 0x01;
constexpr std::uint8_t kTcpPsh = 0x08;
constexpr std::uint8_t kTcpAck = 0x10;
constexpr std::uint8_t kTcpCwr = 0x80;

// A TCP/IPv4 segment that may take part in a merge.
struct Segment {
  std::size_t tcpLength = 0;  // TCP header bytes
  std::size_t payload = 0;
  std::uint16_t id = 0;
  std::uint32_t seq = 0;
  std::uint8_t flags = 0;
};

// The stored checksum is the complement of the sum over everything else, so summing an intact
// segment with its checksum field and pseudo-header folds to 0xFFFF.
bool transportChecksumValid(const std::uint8_t* packet, std::size_t ipLength, std::size_t size, std::uint8_t protocol) {
  const std::uint16_t length = std::uint16_t(size - ipLength);
  return foldChecksum(onesComplementSum(packet + ipLength, length, ipv4PseudoHeaderSum(packet, protocol, length))) ==
         0xFFFF;
}

// Plain IPv4 header without options, not a fragment, a TCP segment with data and
// no flag but ACK and PSH, both checksums right (a merged packet is no longer
// checked by the kernel, so a damaged one must stay apart and be dropped there).
bool parseSegment(const std::uint8_t* p, std::size_t size, Segment* s) {
  if (size < 40 || size > TcpCoalescer::kMaxPacket) return false;
  // 0x45 means version 4 and five header words, which fixes the TCP header at byte 20. The length
  // field must equal size, or trailing bytes would be joined as payload.
  if (p[0] != 0x45 || readBe16(p + 2) != size || p[9] != kProtoTcp) return false;
  if ((readBe16(p + 6) & ~0x4000) != 0) return false;  // only DF may be set
  if (foldChecksum(onesComplementSum(p, 20)) != 0xFFFF) return false;
  const std::uint8_t* tcp = p + 20;
  const std::size_t tcpLength = std::size_t(tcp[12] >> 4) * 4;
  // The data offset counts 32-bit words, so 8 means 32 header bytes. A segment without payload
  // fails here, as it has nothing to join.
  if (tcpLength < 20 || (tcp[12] & 0x0F) != 0 || 20 + tcpLength >= size) return false;
  const std::uint8_t flags = tcp[13];
  if ((flags & ~(kTcpAck | kTcpPsh)) != 0 || !(flags & kTcpAck)) return false;
  if (!transportChecksumValid(p, 20, size, kProtoTcp)) return false;
  s->tcpLength = tcpLength;
  s->payload = size - 20 - tcpLength;
  s->id = readBe16(p + 4);
  s->seq = readBe32(tcp + 4);
  s->flags = flags;
  return true;
}

}  // namespace

TcpCoalescer::TcpCoalescer() : buffer_(kVnetSize + kMaxPacket) {}

// Overwrites whatever is held, so a held packet must be taken first. A rejected packet leaves the
// state as it was.
bool TcpCoalescer::start(const std::uint8_t* packet, std::size_t size) {
  Segment s;
  if (!parseSegment(packet, size, &s)) return false;
  std::memcpy(buffer_.data() + kVnetSize, packet, size);
  length_ = size;
  segments_ = 1;
  headerLength_ = 20 + s.tcpLength;
  segmentSize_ = s.payload;
  lastPayload_ = s.payload;
  lastId_ = s.id;
  idStep_ = -1;
  // Wraps like TCP sequence numbers do: 0xFFFFFFF0 plus 32 bytes gives 0x10.
  nextSeq_ = s.seq + std::uint32_t(s.payload);
  closed_ = (s.flags & kTcpPsh) != 0;
  return true;
}

// Every check comes before the first change, so after false the held packet is still complete and
// can be taken.
bool TcpCoalescer::merge(const std::uint8_t* p, std::size_t size) {
  if (segments_ == 0 || closed_) return false;
  Segment s;
  if (!parseSegment(p, size, &s)) return false;
  const std::uint8_t* held = buffer_.data() + kVnetSize;
  // The IP fields the kernel's own merging insists on: TOS, TTL, DF, addresses.
  if (p[1] != held[1] || p[8] != held[8] || (p[6] & 0x40) != (held[6] & 0x40)) return false;
  if (std::memcmp(p + 12, held + 12, 8) != 0) return false;
  // Same ports, ACK number, header length, window, urgent pointer and options.
  if (20 + s.tcpLength != headerLength_) return false;
  const std::uint8_t* tcp = p + 20;
  const std::uint8_t* heldTcp = held + 20;
  // The compared ranges leave out the sequence number, flags and checksum, which may differ
  // between segments of one run.
  if (std::memcmp(tcp, heldTcp, 4) != 0 || std::memcmp(tcp + 8, heldTcp + 8, 5) != 0) return false;
  if (std::memcmp(tcp + 14, heldTcp + 14, 2) != 0 || std::memcmp(tcp + 18, heldTcp + 18, 2) != 0) return false;
  if (std::memcmp(tcp + 20, heldTcp + 20, s.tcpLength - 20) != 0) return false;
  if (s.seq != nextSeq_) return false;
  // Every segment but the last carries the first one's size.
  if (s.payload > segmentSize_ || lastPayload_ != segmentSize_) return false;
  if (length_ + s.payload > kMaxPacket) return false;
  // IDs count up by one, or stay fixed on DF packets.
  const int step = std::uint16_t(s.id - lastId_) == 1 ? 1 : (s.id == lastId_ && (p[6] & 0x40) ? 0 : -2);
  // The second segment fixes the step and later ones must keep it: IDs 7, 8, 9 join, while 7, 8, 8
  // stops at the third.
  if (step < 0 || (idStep_ >= 0 && step != idStep_)) return false;
  idStep_ = step;

  std::memcpy(buffer_.data() + kVnetSize + length_, p + headerLength_, s.payload);
  length_ += s.payload;
  ++segments_;
  lastPayload_ = s.payload;
  lastId_ = s.id;
  nextSeq_ += std::uint32_t(s.payload);
  if (s.flags & kTcpPsh) {
    // Only payload is copied from a joined segment, so its PSH has to be carried into the held
    // header.
    buffer_[kVnetSize + 20 + 13] |= kTcpPsh;
    closed_ = true;
  }
  if (s.payload < segmentSize_) closed_ = true;
  return true;
}

// A lone segment goes out unchanged behind an all-zero header. Only a joined packet needs a new
// length, new checksums and the segment size by which the kernel can divide it again.
const std::uint8_t* TcpCoalescer::take(std::size_t* size) {
  VnetHeader header;
  std::uint8_t* ip = buffer_.data() + kVnetSize;
  if (segments_ > 1) {
    writeBe16(ip + 2, std::uint16_t(length_));
    setIpv4HeaderChecksum(ip, 20);
    // The kernel finishes the checksum from the pseudo-header sum.
    const std::uint16_t tcpLength = std::uint16_t(length_ - 20);
    // Stored without the final complement, because the sum over the TCP header and data is still
    // to be added.
    writeBe16(ip + 20 + 16, foldChecksum(ipv4PseudoHeaderSum(ip, kProtoTcp, tcpLength)));
    header.flags = kVnetNeedsCsum;
    header.gsoType = kVnetGsoTcpV4;
    header.hdrLen = std::uint16_t(headerLength_);
    header.gsoSize = std::uint16_t(segmentSize_);
    header.csumStart = 20;
    header.csumOffset = 16;
  }
  std::memcpy(buffer_.data(), &header, kVnetSize);
  *size = kVnetSize + length_;
  // With no segments counted, merge refuses until start sets the other fields again, so those may
  // keep old values.
  segments_ = 0;
  length_ = 0;
  return buffer_.data();
}

// The partial sum already in the field is included in the sum over the segment, so the field must
// not be cleared first.
bool completeChecksum(std::uint8_t* packet, std::size_t size, std::size_t start, std::size_t offset) {
  if (start >= size || offset + 2 > size - start) return false;
  std::uint16_t sum = std::uint16_t(~foldChecksum(onesComplementSum(packet + start, size - start)));
  // Zero means "no checksum" in UDP; its complement stands for it.
  if (sum == 0 && start >= 20 && packet[9] == kProtoUdp && (packet[0] >> 4) == 4) sum = 0xFFFF;
  writeBe16(packet + start + offset, sum);
  return true;
}

// Both outputs are emptied before any check, so a rejected packet leaves no sizes from the
// previous one for the caller to walk through.
bool segmentTcpV4(const std::uint8_t* p, std::size_t size, std::size_t segmentSize, std::vector<std::uint8_t>& out,
                  std::vector<std::uint16_t>& sizes) {
  out.clear();
  sizes.clear();
  if (size < 40 || segmentSize == 0 || (p[0] >> 4) != 4 || p[9] != kProtoTcp) return false;
  const std::size_t ipLength = std::size_t(p[0] & 0x0F) * 4;
  if (ipLength < 20 || ipLength + 20 > size || readBe16(p + 2) != size) return false;
  if ((readBe16(p + 6) & 0x3FFF) != 0) return false;  // a fragment is never handed for segmentation
  const std::size_t tcpLength = std::size_t(p[ipLength + 12] >> 4) * 4;
  const std::size_t headerLength = ipLength + tcpLength;
  if (tcpLength < 20 || headerLength > size) return false;
  const std::size_t payload = size - headerLength;
  // Rounds up: 3000 payload bytes at 1400 each give 3 packets of 1400, 1400 and 200. An empty
  // payload still yields one packet.
  const std::size_t count = payload == 0 ? 1 : (payload + segmentSize - 1) / segmentSize;
  out.resize(count * headerLength + payload);
  sizes.reserve(count);

  const std::uint16_t id = readBe16(p + 4);
  const std::uint32_t seq = readBe32(p + ipLength + 4);
  const std::uint8_t flags = p[ipLength + 13];
  std::uint8_t* at = out.data();
  for (std::size_t i = 0, done = 0; i < count; ++i) {
    const std::size_t chunk = std::min(segmentSize, payload - done);
    const std::size_t length = headerLength + chunk;
    std::memcpy(at, p, headerLength);
    std::memcpy(at + headerLength, p + headerLength + done, chunk);
    writeBe16(at + 2, std::uint16_t(length));
    writeBe16(at + 4, std::uint16_t(id + i));
    setIpv4HeaderChecksum(at, ipLength);
    std::uint8_t* tcp = at + ipLength;
    writeBe32(tcp + 4, seq + std::uint32_t(done));
    std::uint8_t segmentFlags = flags;
    // FIN and PSH apply to the end of the data, so only the last packet keeps them; CWR stays on
    // the first alone.
    if (i + 1 < count) segmentFlags &= std::uint8_t(~(kTcpFin | kTcpPsh));
    if (i > 0) segmentFlags &= std::uint8_t(~kTcpCwr);
    tcp[13] = segmentFlags;
    // The copied field still holds the large packet's value and must be zero while the new sum is
    // taken.
    tcp[16] = tcp[17] = 0;
    const std::uint16_t transportLength = std::uint16_t(length - ipLength);
    writeBe16(tcp + 16, std::uint16_t(~foldChecksum(onesComplementSum(
                            tcp, transportLength, ipv4PseudoHeaderSum(at, kProtoTcp, transportLength)))));
    sizes.push_back(std::uint16_t(length));
    at += length;
    done += chunk;
  }
  return true;
}

}  // namespace platform
