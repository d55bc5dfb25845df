#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tunnelsvc {

// Bounded first-in first-out queue of IPv4 packets waiting for the SSH channel.
// Full: the newest packet is dropped; packets already queued stay.
class OutboundPacketQueue {
 public:
  static constexpr std::size_t kCapacity = 256;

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

 private:
  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> packets_;
  std::atomic<std::size_t> count_{0};
  std::function<void()> wakeHook_;
};

}  // namespace tunnelsvc
