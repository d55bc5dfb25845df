#include "tunnel_service/engines/ssh/packet_pump.h"

#include "tunnel_service/engines/ssh/l3_framing.h"

namespace tunnelsvc {
namespace {

constexpr std::size_t kReadBufferSize = 0x8000;
constexpr int kIdleWaitMs = 20;

}  // namespace

void runPacketPump(PumpContext& ctx) {
  std::vector<std::uint8_t> readBuffer(kReadBufferSize);
  std::vector<std::uint8_t> inbound;
  std::vector<std::uint8_t> frame;
  std::size_t frameWritten = 0;
  std::size_t framePayload = 0;
  bool frameInFlight = false;

  InboundFrameSink sink{ctx.onPacket, ctx.onState};

  while (!ctx.stopFlag.load(std::memory_order_acquire)) {
    if (!frameInFlight) {
      if (auto packet = ctx.queue.pop()) {
        encodeFrame(packet->data(), packet->size(), frame);
        framePayload = packet->size();
        frameWritten = 0;
        frameInFlight = true;
      }
    }

    bool writeBlocked = false;
    if (frameInFlight) {
      ssize_t rc = ctx.channel.write(frame.data() + frameWritten, frame.size() - frameWritten);
      if (rc > 0) {
        frameWritten += std::size_t(rc);
        if (frameWritten >= frame.size()) {
          ctx.txBytes.fetch_add(framePayload, std::memory_order_relaxed);
          frameInFlight = false;
        }
      } else if (rc == ChannelIo::kWouldBlock) {
        writeBlocked = true;
      } else {
        if (ctx.onState) ctx.onState("write_failed");
        return;
      }
    }

    bool readSomething = false;
    ssize_t rc = ctx.channel.read(readBuffer.data(), readBuffer.size());
    if (rc > 0) {
      readSomething = true;
      inbound.insert(inbound.end(), readBuffer.begin(), readBuffer.begin() + rc);
      if (!consumeInboundFrames(inbound, sink, ctx.rxBytes)) return;
    } else if (rc == 0) {
      if (ctx.channel.eof()) {
        if (ctx.onState) ctx.onState("eof");
        return;
      }
    } else if (rc != ChannelIo::kWouldBlock) {
      if (ctx.onState) ctx.onState("read_failed");
      return;
    }

    int keepalive = ctx.channel.keepaliveSend();
    if (keepalive != 0 && keepalive != ChannelIo::kWouldBlock) {
      if (ctx.onState) ctx.onState("keepalive_failed");
      return;
    }

    // Work that can go on at once (more outbound packets, more buffered inbound
    // data) must not sit out the idle wait; the wait still picks up the socket.
    bool outboundReady = (frameInFlight || !ctx.queue.empty()) && !writeBlocked;
    ctx.channel.wait(outboundReady || readSomething ? 0 : kIdleWaitMs);
  }
}

}  // namespace tunnelsvc
