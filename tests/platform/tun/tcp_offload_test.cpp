/*
 * Tests TCP offload for a TUN device in both directions: joining consecutive segments into one
 * large packet with a virtio-style header, and cutting a large packet back into link-sized ones,
 * plus completing a partial checksum. Packets are built field by field from a small description,
 * and results are checked with checksum code that does not use the code under test. The coalescer
 * holds one run at a time, so a caller tries merge, takes what is held when that fails, and only
 * then starts anew.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tun/tcp_offload.h"

namespace {

using platform::TcpCoalescer;
using platform::VnetHeader;
using Bytes = std::vector<std::uint8_t>;

// Checksum arithmetic of the tests' own, one 16-bit word at a time.
std::uint32_t sum16(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  // An odd last byte counts as the high half of a word padded with zero. Passing an earlier sum
  // continues it, which is how the pseudo-header is included.
  for (std::size_t i = 0; i < n; i += 2) sum += std::uint32_t(p[i] << 8) | (i + 1 < n ? p[i + 1] : 0);
  return sum;
}
// Adds the carries back until 16 bits remain: 0x1FFFF becomes 0x10000, then 1.
std::uint16_t fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return std::uint16_t(sum);
}
// The part of the TCP checksum taken from the IP header: both addresses, the protocol and the
// length of TCP header plus payload.
std::uint32_t pseudo(const Bytes& p, std::size_t transportLength) {
  return sum16(&p[12], 8) + p[9] + std::uint32_t(transportLength);
}
std::size_t ipLen(const Bytes& p) { return std::size_t(p[0] & 0x0F) * 4; }
// Summed with its checksum field included, an intact header folds to 0xFFFF.
bool ipChecksumOk(const Bytes& p) { return fold(sum16(p.data(), ipLen(p))) == 0xFFFF; }
bool transportChecksumOk(const Bytes& p) {
  const std::size_t ip = ipLen(p);
  return fold(sum16(&p[ip], p.size() - ip, pseudo(p, p.size() - ip))) == 0xFFFF;
}
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v);
}

constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10, kUrg = 0x20, kCwr = 0x80;

// The defaults describe a plain ACK data segment that can be merged; each test case changes just
// the field it is about. The default packet is 1240 bytes long: 52 of headers and 1188 of payload.
struct Seg {
  std::uint32_t seq = 1000;
  std::uint32_t ack = 5000;
  std::uint8_t flags = kAck;
  std::uint16_t window = 502;
  std::uint16_t id = 7;
  std::uint8_t tos = 0;
  std::uint8_t ttl = 64;
  bool df = true;
  std::uint16_t dstPort = 5201;
  std::uint32_t tsval = 111;
  std::size_t payload = 1188;
  std::size_t ipOptions = 0;  // bytes of IP options (multiple of 4)
  std::uint16_t fragment = 0;  // MF and offset bits
  bool badChecksum = false;
  std::uint8_t fill = 0;       // first payload byte; the rest counts up
};

// A TCP/IPv4 segment with timestamps, both checksums right unless asked otherwise.
Bytes segment(const Seg& s) {
  // The TCP header is 20 bytes plus 12 of options, so without IP options the payload starts at
  // byte 52, the offset used throughout these tests.
  const std::size_t ip = 20 + s.ipOptions, tcp = 32;
  Bytes p(ip + tcp + s.payload, 0);
  p[0] = std::uint8_t(0x40 | (ip / 4));
  p[1] = s.tos;
  put16(&p[2], std::uint32_t(p.size()));
  put16(&p[4], s.id);
  // 0x4000 is the don't-fragment bit; a fragment value of 0x2000 adds "more fragments".
  put16(&p[6], (s.df ? 0x4000 : 0) | s.fragment);
  p[8] = s.ttl;
  p[9] = 6;
  const std::uint8_t addrs[8] = {10, 77, 0, 1, 10, 77, 0, 2};
  std::memcpy(&p[12], addrs, 8);
  if (s.ipOptions) p[20] = 1;  // no-operation options
  for (std::size_t i = 20; i < ip; ++i) p[i] = 1;
  // Computed last in the IP header, with its own field still zero.
  put16(&p[10], std::uint16_t(~fold(sum16(p.data(), ip))));
  std::uint8_t* t = &p[ip];
  put16(t, 40000);
  put16(t + 2, s.dstPort);
  put32(t + 4, s.seq);
  put32(t + 8, s.ack);
  t[12] = (tcp / 4) << 4;
  t[13] = s.flags;
  put16(t + 14, s.window);
  // Two no-operation bytes, then the timestamp option (kind 8, length 10) with an echo value of 9.
  // The sender's timestamp is written over the first four zeros just below.
  const std::uint8_t options[12] = {1, 1, 8, 10, 0, 0, 0, 0, 0, 0, 0, 9};
  std::memcpy(t + 20, options, 12);
  put32(t + 24, s.tsval);
  for (std::size_t i = 0; i < s.payload; ++i) t[tcp + i] = std::uint8_t(s.fill + i);
  put16(t + 16, std::uint16_t(~fold(sum16(t, tcp + s.payload, pseudo(p, tcp + s.payload)))));
  // Flips one bit after the sum is stored, so the checksum is the only thing wrong with the
  // segment.
  if (s.badChecksum) t[16] ^= 0x10;
  return p;
}

// Segments following `base`: the next sequence number and IP ID each.
std::vector<Seg> run(int count, Seg base = {}) {
  std::vector<Seg> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(base);
    // With the defaults the sequence runs 1000, 2188, 3376 and the IP ID 7, 8, 9. The shifting
    // fill makes the payloads differ, so segments joined in the wrong order would be noticed.
    base.seq += std::uint32_t(base.payload);
    base.id = std::uint16_t(base.id + 1);
    base.fill = std::uint8_t(base.fill + 3);
  }
  return out;
}

struct Written {
  VnetHeader header;
  Bytes packet;
};

// What the device's writer does with a burst: merge while it can, else write.
std::vector<Written> coalesce(const std::vector<Bytes>& packets) {
  TcpCoalescer coalescer;
  std::vector<Written> out;
  // Splits the taken buffer into the header in front and the packet behind it, and copies both
  // before the coalescer is used again.
  auto writeHeld = [&] {
    if (!coalescer.holding()) return;
    std::size_t size = 0;
    const std::uint8_t* data = coalescer.take(&size);
    Written w;
    std::memcpy(&w.header, data, sizeof w.header);
    w.packet.assign(data + sizeof w.header, data + size);
    out.push_back(std::move(w));
  };
  for (const auto& p : packets) {
    if (coalescer.holding() && coalescer.merge(p.data(), p.size())) continue;
    // What is held goes out before the packet that could not join it, which keeps the order. If
    // start refuses the packet too, it is written alone with an empty header.
    writeHeld();
    if (!coalescer.start(p.data(), p.size())) out.push_back({VnetHeader{}, p});
  }
  // The last run has no following packet to push it out.
  writeHeld();
  return out;
}

TEST(TcpCoalescer, JoinsOnlyWhatTheKernelWouldJoin) {
  struct Case {
    const char* name;
    std::vector<Seg> segs;
    // {2, 1} means the first two segments leave as one packet and the third by itself.
    std::vector<std::size_t> groups;  // segments per written packet
  };
  // Changes one segment of a finished run. The others keep their numbers, so after a shortened
  // middle segment the next one no longer continues the sequence.
  auto edit = [](std::vector<Seg> segs, std::size_t at, auto change) {
    change(segs[at]);
    return segs;
  };
  const Seg small{.payload = 100};
  // The 64 KiB case follows from the IP length field: 55 segments make 55 * 1188 + 52 = 65392
  // bytes, and a 56th would make 66580, above 65535. In the "fixed then counting" case the IDs are
  // 7, 7, 9: the first pair settles on a constant ID, so 9 ends the run.
  const std::vector<Case> cases = {
      {"in order, same size", run(3), {3}},
      {"PSH on the last", edit(run(3), 2, [](Seg& s) { s.flags |= kPsh; }), {3}},
      {"PSH in the middle ends the run", edit(run(3), 1, [](Seg& s) { s.flags |= kPsh; }), {2, 1}},
      {"short last segment", edit(run(3), 2, [](Seg& s) { s.payload = 500; }), {3}},
      {"short middle segment ends the run", edit(run(3), 1, [](Seg& s) { s.payload = 500; }), {2, 1}},
      {"longer than the first", edit(run(2), 1, [](Seg& s) { s.payload = 1200; }), {1, 1}},
      {"sequence gap", edit(run(2), 1, [](Seg& s) { s.seq += 1; }), {1, 1}},
      {"retransmission", edit(run(2), 1, [](Seg& s) { s.seq -= 1188; }), {1, 1}},
      {"other port", edit(run(2), 1, [](Seg& s) { s.dstPort = 5202; }), {1, 1}},
      {"other ACK", edit(run(2), 1, [](Seg& s) { s.ack += 1; }), {1, 1}},
      {"other window", edit(run(2), 1, [](Seg& s) { s.window += 1; }), {1, 1}},
      {"other timestamp", edit(run(2), 1, [](Seg& s) { s.tsval += 1; }), {1, 1}},
      {"other TTL", edit(run(2), 1, [](Seg& s) { s.ttl = 63; }), {1, 1}},
      {"other TOS (ECN mark)", edit(run(2), 1, [](Seg& s) { s.tos = 3; }), {1, 1}},
      {"other DF", edit(run(2), 1, [](Seg& s) { s.df = false; }), {1, 1}},
      {"IP ID jumps", edit(run(2), 1, [](Seg& s) { s.id += 5; }), {1, 1}},
      {"fixed IP ID with DF", edit(edit(run(3), 1, [](Seg& s) { s.id = 7; }), 2, [](Seg& s) { s.id = 7; }), {3}},
      {"fixed then counting IP ID", edit(run(3), 1, [](Seg& s) { s.id = 7; }), {2, 1}},
      {"fixed IP ID without DF", edit(run(2, Seg{.df = false}), 1, [](Seg& s) { s.id = 7; }), {1, 1}},
      {"IP options", run(2, Seg{.ipOptions = 4}), {1, 1}},
      {"fragment", edit(run(2), 1, [](Seg& s) { s.fragment = 0x2000; }), {1, 1}},
      {"bad TCP checksum", edit(run(3), 1, [](Seg& s) { s.badChecksum = true; }), {1, 1, 1}},
      {"FIN", edit(run(2), 1, [](Seg& s) { s.flags |= kFin; }), {1, 1}},
      {"SYN", edit(run(2), 0, [](Seg& s) { s.flags |= kSyn; }), {1, 1}},
      {"RST", edit(run(2), 1, [](Seg& s) { s.flags = kRst | kAck; }), {1, 1}},
      {"URG", edit(run(2), 1, [](Seg& s) { s.flags |= kUrg; }), {1, 1}},
      {"CWR", edit(run(2), 1, [](Seg& s) { s.flags |= kCwr; }), {1, 1}},
      {"pure ACKs", run(3, Seg{.payload = 0}), {1, 1, 1}},
      {"small segments", run(4, small), {4}},
      {"at most 64 KiB", run(60), {55, 5}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<Bytes> packets;
    for (const auto& s : tc.segs) packets.push_back(segment(s));
    const auto written = coalesce(packets);
    ASSERT_EQ(written.size(), tc.groups.size());
    // Index of the first input packet of the current group; it moves on by the group's size.
    std::size_t next = 0;
    for (std::size_t g = 0; g < written.size(); ++g) {
      const Written& w = written[g];
      const std::size_t count = tc.groups[g];
      if (count == 1) {
        // Alone: unchanged, with an empty header.
        EXPECT_EQ(w.header.gsoType, 0);
        EXPECT_EQ(w.header.flags, 0);
        EXPECT_EQ(w.packet, packets[next]);
        ++next;
        continue;
      }
      const Bytes& first = packets[next];
      const Bytes& last = packets[next + count - 1];
      EXPECT_EQ(w.header.gsoType, platform::kVnetGsoTcpV4);
      EXPECT_EQ(w.header.flags, platform::kVnetNeedsCsum);
      EXPECT_EQ(w.header.hdrLen, 52);
      // The payload size of the first segment, which is where the kernel cuts the packet again.
      // Only the last piece may be shorter.
      EXPECT_EQ(w.header.gsoSize, first.size() - 52);
      // The checksum starts at the TCP header, behind 20 bytes of IP, and its field lies 16 bytes
      // into that header.
      EXPECT_EQ(w.header.csumStart, 20);
      EXPECT_EQ(w.header.csumOffset, 16);
      // Headers of the first segment with the run's length, PSH from the last.
      Bytes payload;
      for (std::size_t i = next; i < next + count; ++i) payload.insert(payload.end(), packets[i].begin() + 52, packets[i].end());
      ASSERT_EQ(w.packet.size(), 52 + payload.size());
      EXPECT_EQ(be16(&w.packet[2]), w.packet.size());
      EXPECT_TRUE(ipChecksumOk(w.packet));
      // Byte 24 is the TCP sequence number and byte 33 the flags, counted from the start of the IP
      // header.
      EXPECT_EQ(be32(&w.packet[24]), be32(&first[24]));
      EXPECT_EQ(w.packet[33], first[33] | (last[33] & kPsh));
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), w.packet.begin() + 52));
      // The checksum field holds the pseudo-header sum the kernel finishes from.
      Bytes finished = w.packet;
      // Summing the TCP part with the partial sum still in its field, then complementing, is the
      // step left to the kernel. A wrong partial sum would make the check below fail.
      put16(&finished[36], std::uint16_t(~fold(sum16(&finished[20], finished.size() - 20))));
      EXPECT_TRUE(transportChecksumOk(finished));
      next += count;
    }
  }
}

TEST(TcpCoalescer, HoldIsEmptyAfterTake) {
  TcpCoalescer coalescer;
  const auto segs = run(2);
  const Bytes a = segment(segs[0]), b = segment(segs[1]);
  ASSERT_TRUE(coalescer.start(a.data(), a.size()));
  std::size_t size = 0;
  // Called only to empty the hold; the returned data is not looked at.
  coalescer.take(&size);
  EXPECT_FALSE(coalescer.holding());
  // A segment that would have continued the taken one starts nothing by itself.
  EXPECT_FALSE(coalescer.merge(b.data(), b.size()));
}

Bytes payloadOf(const Bytes& p) { return Bytes(p.begin() + 52, p.end()); }

TEST(SegmentTcpV4, SplitsIntoLinkSizedPacketsWithRightChecksums) {
  struct Case {
    const char* name;
    std::size_t payload;
    std::size_t mss;
    std::uint8_t flags;
  };
  const std::vector<Case> cases = {
      {"remainder", 10000, 1228, kAck | kPsh | kFin | kCwr},
      {"exact multiple", 3 * 1228, 1228, kAck | kPsh},
      {"odd sizes", 4001, 333, kAck},
      {"one segment", 800, 1228, kAck | kPsh},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Both counters start close to their limit. The 10000-byte case passes the 4096 bytes left
    // before the sequence number wraps, and the third packet of a split gets IP ID 0.
    Seg s{.seq = 0xFFFFF000, .flags = tc.flags, .id = 0xFFFE, .payload = tc.payload};
    Bytes big = segment(s);
    // As handed by the kernel: the pseudo-header sum in the checksum field.
    put16(&big[36], fold(pseudo(big, big.size() - 20)));
    // Clears the IP header checksum, so every packet cut from this one needs its own computed.
    big[10] = big[11] = 0;
    std::vector<std::uint8_t> out;
    std::vector<std::uint16_t> sizes;
    ASSERT_TRUE(platform::segmentTcpV4(big.data(), big.size(), tc.mss, out, sizes));
    // Rounds up: 10000 bytes at 1228 give 9 packets, the last with 176 bytes, while 3 * 1228 gives
    // exactly 3.
    const std::size_t count = (tc.payload + tc.mss - 1) / tc.mss;
    ASSERT_EQ(sizes.size(), count);
    Bytes joined;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      // The packets lie back to back in one buffer, and the sizes are the only record of where
      // each one ends.
      Bytes p(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + sizes[i]));
      at += sizes[i];
      EXPECT_LE(p.size(), 52 + tc.mss);
      EXPECT_EQ(be16(&p[2]), p.size());
      EXPECT_EQ(be16(&p[4]), std::uint16_t(0xFFFE + i));
      EXPECT_TRUE(ipChecksumOk(p));
      EXPECT_TRUE(transportChecksumOk(p));
      // The start plus the payload bytes already seen, cut to 32 bits so that it wraps as TCP
      // sequence numbers do.
      EXPECT_EQ(be32(&p[24]), std::uint32_t(0xFFFFF000 + joined.size()));
      const bool last = i + 1 == count;
      // PSH and FIN speak for the end of the data and belong on the last packet only. CWR is a
      // one-time signal and stays on the first.
      EXPECT_EQ(p[33] & (kPsh | kFin), last ? tc.flags & (kPsh | kFin) : 0);
      EXPECT_EQ(p[33] & kCwr, i == 0 ? tc.flags & kCwr : 0);
      EXPECT_EQ(p[33] & kAck, kAck);
      EXPECT_TRUE(std::equal(big.begin() + 40, big.begin() + 52, p.begin() + 40));  // timestamps kept
      const Bytes part = payloadOf(p);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, payloadOf(big));
  }
}

TEST(SegmentTcpV4, RefusesWhatIsNotALargeTcpPacket) {
  Bytes udp = segment({});
  udp[9] = 17;
  Bytes lengthOff = segment({});
  // The IP length field now says one byte less than the buffer holds.
  put16(&lengthOff[2], std::uint32_t(lengthOff.size() - 1));
  Bytes fragment = segment({.fragment = 0x2000});
  std::vector<std::uint8_t> out;
  std::vector<std::uint16_t> sizes;
  for (const Bytes* p : {&udp, &lengthOff, &fragment}) EXPECT_FALSE(platform::segmentTcpV4(p->data(), p->size(), 500, out, sizes));
  const Bytes ok = segment({});
  // The packet itself is fine here; a segment size of zero is refused because cutting by it would
  // never advance.
  EXPECT_FALSE(platform::segmentTcpV4(ok.data(), ok.size(), 0, out, sizes));
}

TEST(CompleteChecksum, FillsInFromThePseudoHeaderSum) {
  // With the 32-byte TCP header, payloads of 1 and 1187 give an odd length, where the last byte
  // must be padded for the sum.
  for (std::size_t payload : {0u, 1u, 1187u}) {
    SCOPED_TRACE(payload);
    Bytes p = segment({.payload = payload});
    const Bytes expected = p;
    // Replaces the finished checksum with the partial one. Completing it must bring back the
    // original packet byte for byte.
    put16(&p[36], fold(pseudo(p, p.size() - 20)));
    ASSERT_TRUE(platform::completeChecksum(p.data(), p.size(), 20, 16));
    EXPECT_EQ(p, expected);
  }
  Bytes p = segment({});
  // Starting at the last byte puts the checksum field beyond the end of the packet, so the call
  // must refuse.
  EXPECT_FALSE(platform::completeChecksum(p.data(), p.size(), p.size() - 1, 16));
}

}  // namespace
