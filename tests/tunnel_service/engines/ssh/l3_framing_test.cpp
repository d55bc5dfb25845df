/*
 * Checks the framing that carries IPv4 packets over a byte stream: a two-byte length, then the
 * packet. Bytes are built with frameOf and pushed through Capture into consumeInboundFrames; the
 * tests then compare the delivered packets, reported states, received byte count and leftover
 * buffer. Each test owns the inbound buffer, because an unfinished frame has to survive there from
 * one feed to the next.
 */
#include "tunnel_service/engines/ssh/l3_framing.h"

#include <gtest/gtest.h>

#include "tests/tunnel_service/engines/ssh/fake_tun_driver.h"

namespace tunnelsvc {
namespace {

using testsupport::ipv4Packet;

std::vector<std::uint8_t> frameOf(const std::vector<std::uint8_t>& packet) {
  std::vector<std::uint8_t> frame;
  encodeFrame(packet.data(), packet.size(), frame);
  return frame;
}

struct Capture {
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::string> states;
  std::atomic<std::uint64_t> rx{0};
  InboundFrameSink sink() {
    return {[this](const std::uint8_t* p, std::size_t n) { packets.emplace_back(p, p + n); },
            [this](const std::string& s) { states.push_back(s); }};
  }
  // Appends instead of replacing, as successive channel reads would, so bytes left by an earlier
  // call stay in front of the new ones.
  bool feed(std::vector<std::uint8_t>& inbound, const std::vector<std::uint8_t>& bytes) {
    inbound.insert(inbound.end(), bytes.begin(), bytes.end());
    return consumeInboundFrames(inbound, sink(), rx);
  }
};

TEST(L3Framing, FrameIsBigEndianLengthThenPacket) {
  // 0x0123 is 291 bytes, and the two-byte header makes 293 (0x0125). The two length bytes differ,
  // so a swapped order would show.
  auto frame = frameOf(ipv4Packet(0x0123));
  ASSERT_EQ(frame.size(), 0x0125u);
  EXPECT_EQ(frame[0], 0x01);
  EXPECT_EQ(frame[1], 0x23);
  EXPECT_EQ(frame[2], 0x45);
}

TEST(L3Framing, FrameSplitAcrossReadsIsDeliveredAfterTheSecond) {
  Capture c;
  std::vector<std::uint8_t> inbound;
  auto frame = frameOf(ipv4Packet(100));
  // The cut falls right after the length: the size is known but no packet byte is there yet, which
  // must count as success.
  EXPECT_TRUE(c.feed(inbound, {frame.begin(), frame.begin() + 2}));
  EXPECT_TRUE(c.packets.empty());
  EXPECT_TRUE(c.feed(inbound, {frame.begin() + 2, frame.end()}));
  ASSERT_EQ(c.packets.size(), 1u);
  EXPECT_EQ(c.packets[0], ipv4Packet(100));
  EXPECT_TRUE(inbound.empty());
}

TEST(L3Framing, ThreeFramesAndOneByteKeepTheByte) {
  Capture c;
  std::vector<std::uint8_t> inbound, bytes;
  for (std::size_t size : {20u, 1500u, 2048u}) {
    auto f = frameOf(ipv4Packet(size));
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  // Half a length header cannot be judged yet, so it has to wait in the buffer without a state.
  bytes.push_back(0x00);
  EXPECT_TRUE(c.feed(inbound, bytes));
  ASSERT_EQ(c.packets.size(), 3u);
  EXPECT_EQ(c.packets[2].size(), 2048u);
  ASSERT_EQ(inbound.size(), 1u);
  EXPECT_EQ(inbound[0], 0x00);
  // Payload bytes only; the 2-byte headers are not counted.
  EXPECT_EQ(c.rx.load(), 20u + 1500u + 2048u);
  EXPECT_TRUE(c.states.empty());
}

TEST(L3Framing, BadFramesFailWithTheirState) {
  auto ipv6 = ipv4Packet(40);
  ipv6[0] = 0x60;
  auto shortHeader = ipv4Packet(40);
  // The low nibble counts 32-bit words: 4 means a 16-byte header, below the IPv4 minimum of 20.
  shortHeader[0] = 0x44;
  auto wrongTotal = ipv4Packet(40);
  // Byte 3 is the low byte of the total length, which now claims 41 while the frame holds 40.
  wrongTotal[3] = 41;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* state;
  };
  const std::vector<Case> cases = {
      // Length 0 and 2049 fail on the two length bytes alone.
      {"length 0", {0x00, 0x00}, "invalid_frame_length"},
      {"length 2049", {0x08, 0x01}, "invalid_frame_length"},
      {"19 bytes", frameOf(ipv4Packet(19)), "invalid_packet"},
      {"ipv6", frameOf(ipv6), "invalid_packet"},
      {"header nibble 4", frameOf(shortHeader), "invalid_packet"},
      {"total length off by one", frameOf(wrongTotal), "invalid_packet"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Capture c;
    // A good frame first: it is delivered before the bad one empties the buffer.
    std::vector<std::uint8_t> inbound;
    auto bytes = frameOf(ipv4Packet(60));
    bytes.insert(bytes.end(), tc.bytes.begin(), tc.bytes.end());
    EXPECT_FALSE(c.feed(inbound, bytes));
    EXPECT_EQ(c.packets.size(), 1u);
    ASSERT_EQ(c.states.size(), 1u);
    EXPECT_EQ(c.states[0], tc.state);
    EXPECT_TRUE(inbound.empty());
    EXPECT_EQ(c.rx.load(), 60u);
  }
}

TEST(L3Framing, Ipv4WellFormedChecks) {
  EXPECT_TRUE(isWellFormedIpv4(ipv4Packet(20).data(), 20));
  EXPECT_FALSE(isWellFormedIpv4(ipv4Packet(20).data(), 21));
  auto options = ipv4Packet(24);
  // Six words make a 24-byte header, so options fill the packet and an empty payload is accepted.
  options[0] = 0x46;
  EXPECT_TRUE(isWellFormedIpv4(options.data(), 24));
}

}  // namespace
}  // namespace tunnelsvc
