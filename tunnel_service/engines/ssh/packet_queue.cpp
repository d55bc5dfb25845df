#include "tunnel_service/engines/ssh/packet_queue.h"

#include "tunnel_service/engines/ssh/l3_framing.h"

namespace tunnelsvc {

void OutboundPacketQueue::setWakeHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  wakeHook_ = std::move(hook);
}

bool OutboundPacketQueue::enqueue(const std::uint8_t* data, std::size_t size) {
  if (!data || size < kMinFramePayload || size > kMaxFramePayload) return false;
  if (!isWellFormedIpv4(data, size)) return false;
  bool wasEmpty;
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (packets_.size() >= kCapacity) return false;
    wasEmpty = packets_.empty();
    packets_.emplace_back(data, data + size);
    count_.store(packets_.size());
    if (wasEmpty) wake = wakeHook_;
  }
  if (wake) wake();
  return true;
}

std::optional<std::vector<std::uint8_t>> OutboundPacketQueue::pop() {
  std::lock_guard lock(mutex_);
  if (packets_.empty()) return std::nullopt;
  std::vector<std::uint8_t> packet = std::move(packets_.front());
  packets_.pop_front();
  count_.store(packets_.size());
  return packet;
}

std::size_t OutboundPacketQueue::takeFrames(std::vector<std::uint8_t>& out, std::size_t maxBytes) {
  std::lock_guard lock(mutex_);
  std::size_t taken = 0;
  while (!packets_.empty()) {
    const auto& packet = packets_.front();
    if (taken > 0 && out.size() + kFrameHeaderSize + packet.size() > maxBytes) break;
    appendFrame(packet.data(), packet.size(), out);
    packets_.pop_front();
    ++taken;
  }
  count_.store(packets_.size());
  return taken;
}

void OutboundPacketQueue::clear() {
  std::lock_guard lock(mutex_);
  packets_.clear();
  count_.store(0);
}

std::size_t OutboundPacketQueue::size() const {
  std::lock_guard lock(mutex_);
  return packets_.size();
}

}  // namespace tunnelsvc
