#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tunnel_service/engines/ssh/channel_io.h"
#include "tunnel_service/engines/ssh/packet_queue.h"

namespace tunnelsvc {

struct PumpContext {
  ChannelIo& channel;
  OutboundPacketQueue& queue;
  const std::atomic<bool>& stopFlag;
  std::atomic<std::uint64_t>& rxBytes;
  std::atomic<std::uint64_t>& txBytes;
  // A packet for the adapter, valid only during the call.
  std::function<void(const std::uint8_t* packet, std::size_t size)> onPacket;
  // After the packets of one read: the adapter may have held them back to join them.
  std::function<void()> onPacketsEnd;
  std::function<void(const std::string& state)> onState;           // one failure state, once
};

// Moves framed packets between the outbound queue and the channel until the stop
// flag is set or a failure state was reported. Each cycle writes the frames of
// as many queued packets as one channel write takes, makes one read call and one
// keepalive call, then waits on the socket. While a call has left an SSH message
// partly sent, that call alone is made until the message is out.
void runPacketPump(PumpContext& context);

}  // namespace tunnelsvc
