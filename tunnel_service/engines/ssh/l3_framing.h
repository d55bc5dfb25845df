#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tunnelsvc {

// "tun-l3-v2" framing: a 2-byte big-endian length, then one IPv4 packet of 20
// to 2048 bytes.
inline constexpr std::size_t kMinFramePayload = 20;
inline constexpr std::size_t kMaxFramePayload = 2048;
inline constexpr std::size_t kFrameHeaderSize = 2;
// The SSH library sends at most this many bytes per channel write.
inline constexpr std::size_t kMaxChannelWrite = 32700;

// Version 4, header length of at least 5 words, total-length field equal to `size`.
bool isWellFormedIpv4(const std::uint8_t* data, std::size_t size);

// Builds the frame of one packet into `frame` (replacing its contents).
void encodeFrame(const std::uint8_t* packet, std::size_t size, std::vector<std::uint8_t>& frame);
// Appends the frame of one packet to `out`, after the frames already there.
void appendFrame(const std::uint8_t* packet, std::size_t size, std::vector<std::uint8_t>& out);

struct InboundFrameSink {
  // The packet stays valid only during the call.
  std::function<void(const std::uint8_t* packet, std::size_t size)> onPacket;
  std::function<void(const std::string& state)> onFailureState;  // "invalid_frame_length", "invalid_packet"
};

// Delivers every complete frame at the front of `inbound` and keeps the rest (at
// most one incomplete frame). On a bad frame reports its state, empties the
// buffer and returns false. `rxBytes` grows by each delivered packet's length.
bool consumeInboundFrames(std::vector<std::uint8_t>& inbound, const InboundFrameSink& sink,
                          std::atomic<std::uint64_t>& rxBytes);

}  // namespace tunnelsvc
