#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tunnel_service/ipc/message.h"

namespace tunnelsvc {

// A frame is a 4-byte little-endian payload length followed by the payload.
// Both directions accept payloads of 1 to 1 MiB; anything else breaks the stream.
inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::uint32_t kMaxFramePayload = 1048576;

bool isValidFramePayloadLength(std::uint64_t length);

std::array<std::uint8_t, kFrameHeaderSize> encodeFrameLength(std::uint32_t length);
std::uint32_t decodeFrameLength(std::span<const std::uint8_t, kFrameHeaderSize> header);

// Header and payload of `message` in one buffer; nullopt when the payload is
// empty or above the limit, so nothing that the peer would reject is sent.
std::optional<std::vector<std::uint8_t>> encodeFrame(const Message& message);

// Splits the first frame off the front of a byte stream.
struct FrameSplit {
  enum class Status {
    kNeedMore,   // header or payload incomplete
    kBadLength,  // length 0 or above the limit: the stream is broken
    kComplete,
  };
  Status status = Status::kNeedMore;
  std::uint32_t payloadLength = 0;        // valid once the header is complete
  std::span<const std::uint8_t> payload;  // kComplete only
  std::size_t frameSize = 0;              // header + payload, kComplete only
};

FrameSplit splitFrame(std::span<const std::uint8_t> stream);

}  // namespace tunnelsvc
