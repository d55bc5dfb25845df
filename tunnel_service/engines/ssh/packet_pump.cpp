#include "tunnel_service/engines/ssh/packet_pump.h"

#include "tunnel_service/engines/ssh/l3_framing.h"

namespace tunnelsvc {
namespace {

constexpr std::size_t kReadBufferSize = 0x8000;
constexpr int kIdleWaitMs = 20;

// The call that left an SSH message partly sent. The library builds and
// encrypts a message whole, so until it is out only that call may be made
// again; any other send in between is refused.
enum class Sender { None, Write, Read, Keepalive };

// Frames written to the channel as one unit, back to back.
struct OutboundBatch {
  std::vector<std::uint8_t> bytes;
  std::size_t written = 0;
  std::size_t counted = 0;  // start of the first frame not yet in txBytes

  bool empty() const { return bytes.empty(); }
  void advance(std::size_t n, std::atomic<std::uint64_t>& txBytes) {
    written += n;
    while (counted + kFrameHeaderSize <= written) {
      const std::size_t length = (std::size_t(bytes[counted]) << 8) | bytes[counted + 1];
      if (counted + kFrameHeaderSize + length > written) break;
      txBytes.fetch_add(length, std::memory_order_relaxed);
      counted += kFrameHeaderSize + length;
    }
    if (written >= bytes.size()) {
      bytes.clear();
      written = counted = 0;
    }
  }
};

}  // namespace

void runPacketPump(PumpContext& ctx) {
  std::vector<std::uint8_t> readBuffer(kReadBufferSize);
  std::vector<std::uint8_t> inbound;
  OutboundBatch batch;
  batch.bytes.reserve(kMaxChannelWrite);
  Sender pending = Sender::None;
  auto mayCall = [&](Sender sender) { return pending == Sender::None || pending == sender; };
  auto noteSender = [&](Sender sender) { pending = ctx.channel.sendPending() ? sender : Sender::None; };
  auto fail = [&](const char* state) {
    if (ctx.onState) ctx.onState(state);
  };

  InboundFrameSink sink{ctx.onPacket, ctx.onState};

  while (!ctx.stopFlag.load(std::memory_order_acquire)) {
    if (batch.empty()) ctx.queue.takeFrames(batch.bytes, kMaxChannelWrite);

    bool writeBlocked = false;
    if (!batch.empty() && mayCall(Sender::Write)) {
      // After a would-block the same pointer and length must come again: the
      // library finishes the message it already built from them.
      ssize_t rc = ctx.channel.write(batch.bytes.data() + batch.written, batch.bytes.size() - batch.written);
      if (rc > 0) {
        batch.advance(std::size_t(rc), ctx.txBytes);
      } else if (rc == ChannelIo::kWouldBlock) {
        writeBlocked = true;
      } else {
        fail("write_failed");
        return;
      }
      noteSender(Sender::Write);
    }

    bool readSomething = false;
    if (mayCall(Sender::Read)) {
      ssize_t rc = ctx.channel.read(readBuffer.data(), readBuffer.size());
      if (rc > 0) {
        readSomething = true;
        inbound.insert(inbound.end(), readBuffer.begin(), readBuffer.begin() + rc);
        const bool consumed = consumeInboundFrames(inbound, sink, ctx.rxBytes);
        if (ctx.onPacketsEnd) ctx.onPacketsEnd();
        if (!consumed) return;
      } else if (rc == 0) {
        if (ctx.channel.eof()) {
          fail("eof");
          return;
        }
      } else if (rc != ChannelIo::kWouldBlock) {
        fail("read_failed");
        return;
      }
      // The read may have sent a window adjustment that did not go out whole.
      noteSender(Sender::Read);
    }

    if (mayCall(Sender::Keepalive)) {
      int keepalive = ctx.channel.keepaliveSend();
      if (keepalive != 0 && keepalive != ChannelIo::kWouldBlock) {
        fail("keepalive_failed");
        return;
      }
      noteSender(Sender::Keepalive);
    }

    // Work that can go on at once (more outbound packets, more buffered inbound
    // data) must not sit out the idle wait; the wait still picks up the socket.
    // A partly sent message waits for room on the socket instead.
    const bool outboundWaiting = !batch.empty() || !ctx.queue.empty();
    const bool outboundBlocked = outboundWaiting && (writeBlocked || pending != Sender::None);
    const bool outboundReady = outboundWaiting && !outboundBlocked;
    ctx.channel.wait(outboundReady || readSomething ? 0 : kIdleWaitMs, outboundBlocked);
  }
}

}  // namespace tunnelsvc
