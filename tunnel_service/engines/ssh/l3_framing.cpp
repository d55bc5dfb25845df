#include "tunnel_service/engines/ssh/l3_framing.h"

namespace tunnelsvc {

bool isWellFormedIpv4(const std::uint8_t* data, std::size_t size) {
  if (size < kMinFramePayload) return false;
  if ((data[0] >> 4) != 4) return false;
  if ((data[0] & 0x0F) < 5) return false;
  return ((std::size_t(data[2]) << 8) | data[3]) == size;
}

void encodeFrame(const std::uint8_t* packet, std::size_t size, std::vector<std::uint8_t>& frame) {
  frame.clear();
  appendFrame(packet, size, frame);
}

void appendFrame(const std::uint8_t* packet, std::size_t size, std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + kFrameHeaderSize + size);
  out[at] = std::uint8_t(size >> 8);
  out[at + 1] = std::uint8_t(size & 0xFF);
  std::copy(packet, packet + size, out.begin() + std::ptrdiff_t(at + kFrameHeaderSize));
}

bool consumeInboundFrames(std::vector<std::uint8_t>& inbound, const InboundFrameSink& sink,
                          std::atomic<std::uint64_t>& rxBytes) {
  auto fail = [&](const char* state) {
    inbound.clear();
    if (sink.onFailureState) sink.onFailureState(state);
    return false;
  };
  std::size_t pos = 0;
  const std::size_t total = inbound.size();
  while (total - pos >= kFrameHeaderSize) {
    const std::size_t length = (std::size_t(inbound[pos]) << 8) | inbound[pos + 1];
    if (length == 0 || length > kMaxFramePayload) return fail("invalid_frame_length");
    if (total - pos < length + kFrameHeaderSize) break;
    const std::uint8_t* packet = inbound.data() + pos + kFrameHeaderSize;
    if (!isWellFormedIpv4(packet, length)) return fail("invalid_packet");
    rxBytes.fetch_add(length, std::memory_order_relaxed);
    if (sink.onPacket) sink.onPacket(packet, length);
    pos += length + kFrameHeaderSize;
  }
  inbound.erase(inbound.begin(), inbound.begin() + std::ptrdiff_t(pos));
  return true;
}

}  // namespace tunnelsvc
