/*
 * Turns messages into length-prefixed frames and finds the first frame in received bytes. Encoding
 * goes through Message::encode, while splitFrame stops at the raw payload and leaves
 * Message::decode to its caller. Both apply the same length check. No state is kept, so on
 * kNeedMore the caller keeps its bytes and calls again with more.
 */
#include "tunnel_service/ipc/frame.h"

namespace tunnelsvc {

// Takes 64 bits so that a container size is checked before it is narrowed.
bool isValidFramePayloadLength(std::uint64_t length) {
  return length >= 1 && length <= kMaxFramePayload;
}

std::array<std::uint8_t, kFrameHeaderSize> encodeFrameLength(std::uint32_t length) {
  // Lowest byte first: 300 (0x12C) becomes 2C 01 00 00.
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

std::uint32_t decodeFrameLength(std::span<const std::uint8_t, kFrameHeaderSize> header) {
  return static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
         (static_cast<std::uint32_t>(header[2]) << 16) |
         (static_cast<std::uint32_t>(header[3]) << 24);
}

std::optional<std::vector<std::uint8_t>> encodeFrame(const Message& message) {
  const std::vector<std::uint8_t> payload = message.encode();
  if (!isValidFramePayloadLength(payload.size())) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> frame;
  frame.reserve(kFrameHeaderSize + payload.size());
  const auto header = encodeFrameLength(static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), header.begin(), header.end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

FrameSplit splitFrame(std::span<const std::uint8_t> stream) {
  FrameSplit split;
  if (stream.size() < kFrameHeaderSize) {
    return split;
  }
  split.payloadLength = decodeFrameLength(stream.first<kFrameHeaderSize>());
  // Checked before waiting for the payload, so a bad length is reported from four bytes.
  if (!isValidFramePayloadLength(split.payloadLength)) {
    split.status = FrameSplit::Status::kBadLength;
    return split;
  }
  if (stream.size() - kFrameHeaderSize < split.payloadLength) {
    return split;
  }
  split.status = FrameSplit::Status::kComplete;
  // A view into the caller's buffer, usable only while those bytes stay in place.
  split.payload = stream.subspan(kFrameHeaderSize, split.payloadLength);
  split.frameSize = kFrameHeaderSize + split.payloadLength;
  return split;
}

}  // namespace tunnelsvc
