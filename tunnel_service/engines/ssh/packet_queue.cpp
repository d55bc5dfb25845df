#include "tunnel_service/engines/ssh/packet_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

namespace tunnelsvc {

OutboundPacketQueue::OutboundPacketQueue()
    : slots_(kCapacity), roomFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

OutboundPacketQueue::~OutboundPacketQueue() {
  if (roomFd_ >= 0) ::close(roomFd_);
}

void OutboundPacketQueue::setWakeHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  wakeHook_ = std::move(hook);
}

bool OutboundPacketQueue::enqueue(const std::uint8_t* data, std::size_t size) {
  if (!data || size < kMinFramePayload || size > kMaxFramePayload) return false;
  if (!isWellFormedIpv4(data, size)) return false;
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (queued_ >= kCapacity) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    Slot& slot = slots_[(head_ + queued_) % kCapacity];
    std::memcpy(slot.bytes.data(), data, size);
    slot.size = std::uint16_t(size);
    if (queued_++ == 0) wake = wakeHook_;
    count_.store(queued_);
  }
  if (wake) wake();
  return true;
}

std::optional<std::vector<std::uint8_t>> OutboundPacketQueue::pop() {
  std::optional<std::vector<std::uint8_t>> packet;
  bool tell;
  {
    std::lock_guard lock(mutex_);
    if (queued_ == 0) return std::nullopt;
    const Slot& slot = slots_[head_];
    packet.emplace(slot.bytes.data(), slot.bytes.data() + slot.size);
    head_ = (head_ + 1) % kCapacity;
    --queued_;
    count_.store(queued_);
    tell = roomAppearedLocked();
  }
  if (tell) signalRoom();
  return packet;
}

std::size_t OutboundPacketQueue::takeFrames(std::vector<std::uint8_t>& out, std::size_t maxBytes) {
  std::size_t taken = 0;
  bool tell;
  {
    std::lock_guard lock(mutex_);
    while (queued_ > 0) {
      const Slot& slot = slots_[head_];
      if (taken > 0 && out.size() + kFrameHeaderSize + slot.size > maxBytes) break;
      appendFrame(slot.bytes.data(), slot.size, out);
      head_ = (head_ + 1) % kCapacity;
      --queued_;
      ++taken;
    }
    count_.store(queued_);
    tell = taken > 0 && roomAppearedLocked();
  }
  if (tell) signalRoom();
  return taken;
}

void OutboundPacketQueue::clear() {
  bool tell;
  {
    std::lock_guard lock(mutex_);
    head_ = 0;
    queued_ = 0;
    count_.store(0);
    tell = roomAppearedLocked();
  }
  if (tell) signalRoom();
}

std::size_t OutboundPacketQueue::size() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

bool OutboundPacketQueue::reserveRoom() {
  std::lock_guard lock(mutex_);
  if (queued_ < kCapacity) return true;
  roomWanted_ = true;
  return false;
}

void OutboundPacketQueue::drainRoomWait() {
  std::uint64_t value;
  [[maybe_unused]] auto n = ::read(roomFd_, &value, sizeof value);
}

bool OutboundPacketQueue::roomAppearedLocked() {
  if (!roomWanted_ || queued_ >= kCapacity) return false;
  roomWanted_ = false;
  return true;
}

void OutboundPacketQueue::signalRoom() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(roomFd_, &one, sizeof one);
}

}  // namespace tunnelsvc
