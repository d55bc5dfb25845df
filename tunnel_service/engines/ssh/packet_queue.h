#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "tunnel_service/engines/ssh/l3_framing.h"
#include "tunnel_service/engines/ssh/receive_room.h"

namespace tunnelsvc {

// Bounded first-in first-out queue of IPv4 packets waiting for the SSH channel,
// in slots allocated once. Full: a packet offered anyway is dropped and counted;
// the adapter's reader asks for room first (ReceiveRoom) and so never meets it.
class OutboundPacketQueue final : public ReceiveRoom {
 public:
  static constexpr std::size_t kCapacity = 256;

  OutboundPacketQueue();
  ~OutboundPacketQueue() override;
  OutboundPacketQueue(const OutboundPacketQueue&) = delete;
  OutboundPacketQueue& operator=(const OutboundPacketQueue&) = delete;

  // Called after a packet went into an empty queue, so a waiting pump wakes up.
  void setWakeHook(std::function<void()> hook);

  // Admission checks and push; a packet that fails a check is dropped silently.
  // Returns whether the packet was queued.
  bool enqueue(const std::uint8_t* data, std::size_t size);
  std::optional<std::vector<std::uint8_t>> pop();
  // Takes packets from the head, under one lock, while their frames fit in
  // `maxBytes` after what `out` already holds (at least one packet, whatever its
  // size), and appends their frames to `out`. Returns how many were taken.
  std::size_t takeFrames(std::vector<std::uint8_t>& out, std::size_t maxBytes);
  void clear();
  std::size_t size() const;
  // Sequentially consistent, so a sleeper's flag and this count order with a pusher's.
  bool empty() const { return count_.load() == 0; }
  // Well-formed packets refused because the queue was full.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  bool reserveRoom() override;
  int roomWaitHandle() const override { return roomFd_; }
  void drainRoomWait() override;

 private:
  struct Slot {
    std::uint16_t size = 0;
    std::array<std::uint8_t, kMaxFramePayload> bytes;
  };
  // After a take, under the mutex: whether a reader waiting for room must be told.
  bool roomAppearedLocked();
  void signalRoom();

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;  // kCapacity slots, used as a ring
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
  bool roomWanted_ = false;
  std::atomic<std::size_t> count_{0};
  std::atomic<std::uint64_t> dropped_{0};
  int roomFd_ = -1;  // eventfd
  std::function<void()> wakeHook_;
};

}  // namespace tunnelsvc
