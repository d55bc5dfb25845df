#pragma once

namespace tunnelsvc {

// Room for packets read from the adapter. Asked before each read, so a full
// consumer leaves packets in the adapter's own queue, where the sender's
// congestion control sees them, instead of losing them after the read.
class ReceiveRoom {
 public:
  virtual ~ReceiveRoom() = default;
  // True when one more packet can be taken now. False arms roomWaitHandle(),
  // which turns readable once there is room again.
  virtual bool reserveRoom() = 0;
  // Pollable descriptor; the waiter drains it with drainRoomWait() after waking.
  virtual int roomWaitHandle() const = 0;
  virtual void drainRoomWait() = 0;
};

}  // namespace tunnelsvc
