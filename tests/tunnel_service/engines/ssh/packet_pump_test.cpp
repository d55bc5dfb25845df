#include "tunnel_service/engines/ssh/packet_pump.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/tunnel_service/engines/ssh/fake_tun_driver.h"
#include "tunnel_service/engines/ssh/l3_framing.h"

namespace tunnelsvc {
namespace {

using testsupport::ipv4Packet;

// Scripted channel: each write/read/keepalive call takes the next scripted
// result; once a script runs out, writes take everything and reads would block.
// It keeps the SSH library's rule: a call that returns kPartlySent leaves its
// message partly sent, and until that same call is made again (with the same
// bytes, for a write) every other call is refused with -39.
class ScriptedChannel : public ChannelIo {
 public:
  static constexpr ssize_t kPartlySent = -1000;
  static constexpr int kBadUse = -39;
  enum class Caller { None, Write, Read, Keepalive };

  std::deque<ssize_t> writeResults;  // >0: at most that many bytes taken
  std::deque<std::vector<std::uint8_t>> reads;
  std::deque<ssize_t> readErrors;  // used when `reads` is empty
  bool eofFlag = false;
  std::deque<int> keepalives;
  std::vector<std::uint8_t> written;
  std::vector<std::size_t> writeSizes;
  std::vector<int> waits;
  std::vector<bool> blockedWaits;
  std::vector<std::uint64_t> txAtWait;
  std::string calls;  // one letter per call: W, R, K
  int cycles = 0;
  int stopAfterCycles = 1000;
  std::atomic<bool>* stop = nullptr;
  std::atomic<std::uint64_t>* tx = nullptr;
  Caller pending = Caller::None;
  const std::uint8_t* pendingData = nullptr;
  std::size_t pendingSize = 0;

  ssize_t write(const std::uint8_t* data, std::size_t size) override {
    calls += 'W';
    if (pending != Caller::None && pending != Caller::Write) return kBadUse;
    if (pending == Caller::Write) {
      EXPECT_EQ(data, pendingData);
      EXPECT_EQ(size, pendingSize);
    }
    ssize_t rc = ssize_t(size);
    if (!writeResults.empty()) {
      rc = writeResults.front();
      writeResults.pop_front();
      if (rc > ssize_t(size)) rc = ssize_t(size);
    }
    if (rc == kPartlySent) {
      pending = Caller::Write;
      pendingData = data;
      pendingSize = size;
      return kWouldBlock;
    }
    pending = Caller::None;
    if (rc > 0) {
      written.insert(written.end(), data, data + rc);
      writeSizes.push_back(std::size_t(rc));
    }
    return rc;
  }
  ssize_t read(std::uint8_t* buffer, std::size_t size) override {
    calls += 'R';
    if (pending != Caller::None && pending != Caller::Read) return kBadUse;
    pending = Caller::None;
    if (!reads.empty()) {
      auto chunk = std::move(reads.front());
      reads.pop_front();
      EXPECT_LE(chunk.size(), size);
      std::copy(chunk.begin(), chunk.end(), buffer);
      return ssize_t(chunk.size());
    }
    if (!readErrors.empty()) {
      auto rc = readErrors.front();
      readErrors.pop_front();
      if (rc == kPartlySent) {
        pending = Caller::Read;  // a window adjustment that did not go out whole
        return kWouldBlock;
      }
      return rc;
    }
    return kWouldBlock;
  }
  bool eof() override { return eofFlag; }
  int keepaliveSend() override {
    calls += 'K';
    if (pending != Caller::None && pending != Caller::Keepalive) return kBadUse;
    pending = Caller::None;
    if (keepalives.empty()) return 0;
    int rc = keepalives.front();
    keepalives.pop_front();
    if (rc == kPartlySent) {
      pending = Caller::Keepalive;
      return 0;  // the library reports a keepalive that met a full socket as sent
    }
    return rc;
  }
  bool sendPending() override { return pending != Caller::None; }
  bool wait(int timeoutMs, bool outboundBlocked) override {
    waits.push_back(timeoutMs);
    blockedWaits.push_back(outboundBlocked);
    if (tx) txAtWait.push_back(tx->load());
    if (++cycles >= stopAfterCycles && stop) stop->store(true);
    return true;
  }
};

struct PumpRig {
  ScriptedChannel channel;
  OutboundPacketQueue queue;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> rx{0}, tx{0};
  std::vector<std::vector<std::uint8_t>> delivered;
  std::vector<std::size_t> endsAt;  // packets delivered at each end-of-read call
  std::vector<std::string> states;

  void run(int cycles) {
    channel.stop = &stop;
    channel.tx = &tx;
    channel.stopAfterCycles = cycles;
    PumpContext ctx{channel, queue, stop, rx, tx,
                    [this](const std::uint8_t* p, std::size_t n) { delivered.emplace_back(p, p + n); },
                    [this] { endsAt.push_back(delivered.size()); },
                    [this](const std::string& s) { states.push_back(s); }};
    runPacketPump(ctx);
  }
  void queuePacket(std::size_t size) {
    auto p = ipv4Packet(size);
    ASSERT_TRUE(queue.enqueue(p.data(), p.size()));
  }
  // The frames of `count` packets of `size` bytes, back to back.
  static std::vector<std::uint8_t> frames(std::size_t count, std::size_t size) {
    std::vector<std::uint8_t> all;
    for (std::size_t i = 0; i < count; ++i) appendFrame(ipv4Packet(size).data(), size, all);
    return all;
  }
};

TEST(PacketPump, PartialWriteContinuesAndCountsOnlyWholeFrames) {
  for (int cycles : {3, 4}) {
    SCOPED_TRACE(cycles);
    PumpRig rig;
    rig.queuePacket(2048);
    rig.channel.writeResults = {1000, ChannelIo::kWouldBlock, 500, 600};
    rig.run(cycles);
    if (cycles == 3) {
      EXPECT_EQ(rig.channel.written.size(), 1500u);
      EXPECT_EQ(rig.tx.load(), 0u);
    } else {
      EXPECT_EQ(rig.channel.written.size(), 2050u);
      EXPECT_EQ(rig.tx.load(), 2048u);
    }
    EXPECT_TRUE(rig.states.empty());
  }
}

TEST(PacketPump, WholeFramesGoOutInOrderAndCountPayloadOnly) {
  PumpRig rig;
  rig.queuePacket(20);
  rig.queuePacket(2048);
  rig.channel.writeResults = {1, 2000, 50};
  rig.run(5);
  std::vector<std::uint8_t> expected, f;
  encodeFrame(ipv4Packet(20).data(), 20, f);
  expected = f;
  encodeFrame(ipv4Packet(2048).data(), 2048, f);
  expected.insert(expected.end(), f.begin(), f.end());
  EXPECT_EQ(rig.channel.written, expected);
  EXPECT_EQ(rig.tx.load(), 2068u);
  EXPECT_TRUE(rig.queue.empty());
}

TEST(PacketPump, InboundFramesReachTheAdapterCallback) {
  PumpRig rig;
  std::vector<std::uint8_t> f1, f2;
  encodeFrame(ipv4Packet(100).data(), 100, f1);
  encodeFrame(ipv4Packet(2048).data(), 2048, f2);
  std::vector<std::uint8_t> all = f1;
  all.insert(all.end(), f2.begin(), f2.end());
  rig.channel.reads = {{all.begin(), all.begin() + 101}, {all.begin() + 101, all.end()}};
  rig.run(4);
  ASSERT_EQ(rig.delivered.size(), 2u);
  EXPECT_EQ(rig.delivered[1].size(), 2048u);
  EXPECT_EQ(rig.rx.load(), 2148u);
  // Each read ends its burst, so nothing the adapter holds back waits for more traffic.
  EXPECT_EQ(rig.endsAt, (std::vector<std::size_t>{0, 2}));
}

TEST(PacketPump, PacketsBeforeABadFrameAreStillFlushed) {
  PumpRig rig;
  std::vector<std::uint8_t> all;
  appendFrame(ipv4Packet(100).data(), 100, all);
  all.insert(all.end(), {0, 0});
  rig.channel.reads = {all};
  rig.run(4);
  ASSERT_EQ(rig.states, (std::vector<std::string>{"invalid_frame_length"}));
  EXPECT_EQ(rig.delivered.size(), 1u);
  EXPECT_EQ(rig.endsAt, (std::vector<std::size_t>{1}));
}

TEST(PacketPump, FailuresEndThePumpWithTheirState) {
  struct Case {
    const char* name;
    std::function<void(PumpRig&)> setup;
    const char* state;
  };
  const std::vector<Case> cases = {
      {"write error", [](PumpRig& r) { r.queuePacket(20); r.channel.writeResults = {-7}; }, "write_failed"},
      {"write of zero", [](PumpRig& r) { r.queuePacket(20); r.channel.writeResults = {0}; }, "write_failed"},
      {"read error", [](PumpRig& r) { r.channel.readErrors = {-26}; }, "read_failed"},
      {"eof", [](PumpRig& r) { r.channel.readErrors = {0}; r.channel.eofFlag = true; }, "eof"},
      {"keepalive", [](PumpRig& r) { r.channel.keepalives = {-7}; }, "keepalive_failed"},
      {"frame length 0", [](PumpRig& r) { r.channel.reads = {{0, 0}}; }, "invalid_frame_length"},
      {"malformed", [](PumpRig& r) { r.channel.reads = {{0, 20, 0x60, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}; },
       "invalid_packet"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    PumpRig rig;
    tc.setup(rig);
    rig.run(50);
    ASSERT_EQ(rig.states.size(), 1u);
    EXPECT_EQ(rig.states[0], tc.state);
    EXPECT_LT(rig.channel.cycles, 50);
  }
}

TEST(PacketPump, ZeroReadWithoutEofGoesOn) {
  PumpRig rig;
  rig.channel.readErrors = {0, 0};
  rig.run(5);
  EXPECT_TRUE(rig.states.empty());
  EXPECT_EQ(rig.channel.cycles, 5);
}

TEST(PacketPump, IdleWaitIsSkippedWhileOutboundWorkIsReady) {
  PumpRig rig;
  for (int i = 0; i < 30; ++i) rig.queuePacket(1280);  // two channel writes' worth
  rig.run(4);
  // The cycle that leaves packets ready does not wait; idle cycles wait 20 ms.
  ASSERT_EQ(rig.channel.waits.size(), 4u);
  EXPECT_EQ(rig.channel.waits[0], 0);
  EXPECT_EQ(rig.channel.waits[1], 20);
  EXPECT_EQ(rig.channel.waits[2], 20);
  EXPECT_EQ(rig.channel.writeSizes.size(), 2u);
}

TEST(PacketPump, OneWriteCarriesAsManyQueuedFramesAsFit) {
  struct Case {
    std::size_t count, size;
    std::vector<std::size_t> writes;
  };
  const std::vector<Case> cases = {
      {30, 1280, {25 * 1282, 5 * 1282}},  // 26 frames would pass 32700 bytes
      {16, 2048, {15 * 2050, 2050}},
      {1, 20, {22}},
      {256, 20, {256 * 22}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.count << " x " << tc.size);
    PumpRig rig;
    for (std::size_t i = 0; i < tc.count; ++i) rig.queuePacket(tc.size);
    rig.run(int(tc.writes.size()) + 1);
    EXPECT_EQ(rig.channel.writeSizes, tc.writes);
    EXPECT_EQ(rig.channel.written, PumpRig::frames(tc.count, tc.size));
    EXPECT_EQ(rig.tx.load(), tc.count * tc.size);
    EXPECT_TRUE(rig.states.empty());
  }
}

TEST(PacketPump, TxBytesGrowsAsTheWrittenOffsetPassesEachFrameEnd) {
  struct Case {
    const char* name;
    std::deque<ssize_t> writes;
    std::vector<std::uint64_t> txAfterEachCycle;
  };
  constexpr auto partly = ScriptedChannel::kPartlySent;
  const std::vector<Case> cases = {
      {"short writes", {150, 60, 96}, {100, 200, 300}},
      {"would block between", {150, ChannelIo::kWouldBlock, partly, 60, 96}, {100, 100, 100, 200, 300}},
      {"header only", {103, 1, 100, 102}, {100, 100, 200, 300}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    PumpRig rig;
    for (int i = 0; i < 3; ++i) rig.queuePacket(100);  // frames of 102 bytes
    rig.channel.writeResults = tc.writes;
    rig.run(int(tc.txAfterEachCycle.size()));
    EXPECT_EQ(rig.channel.txAtWait, tc.txAfterEachCycle);
    EXPECT_EQ(rig.channel.written, PumpRig::frames(3, 100));
    EXPECT_TRUE(rig.states.empty());
  }
}

// A write that left its message partly sent (a full socket, a paused node) is
// the only call until it completes: a read (window adjustment) or a keepalive in
// between is refused by the library and would end the session.
TEST(PacketPump, PartlySentWriteIsResumedAloneWithTheSameBytes) {
  PumpRig rig;
  for (int i = 0; i < 30; ++i) rig.queuePacket(1280);
  constexpr auto partly = ScriptedChannel::kPartlySent;
  rig.channel.writeResults = {partly, partly, partly};
  rig.channel.keepalives = {0, 0, 0};
  rig.channel.readErrors = {ChannelIo::kWouldBlock, ChannelIo::kWouldBlock};
  rig.run(6);
  EXPECT_TRUE(rig.states.empty()) << rig.states.front();
  EXPECT_EQ(rig.channel.calls, "WWWWRKWRKRK");
  // Waits while the message is partly sent are for the socket, not for work.
  EXPECT_EQ(std::vector<int>(rig.channel.waits.begin(), rig.channel.waits.begin() + 3), (std::vector<int>{20, 20, 20}));
  EXPECT_TRUE(rig.channel.blockedWaits[0]);
  EXPECT_EQ(rig.channel.written, PumpRig::frames(30, 1280));
  EXPECT_EQ(rig.tx.load(), 30u * 1280u);
}

TEST(PacketPump, ReadOrKeepaliveWithAPartlySentMessageIsTheOnlyCallUntilItIsOut) {
  constexpr auto partly = ScriptedChannel::kPartlySent;
  struct Case {
    const char* name;
    std::function<void(PumpRig&)> setup;
    const char* calls;
  };
  const std::vector<Case> cases = {
      // A window adjustment inside the read met a full socket while the write waits for window.
      {"read", [](PumpRig& r) {
         r.channel.writeResults = {ChannelIo::kWouldBlock};
         r.channel.readErrors = {partly, partly};
       },
       "WRRRKWRK"},
      // The library reports such a keepalive as sent.
      {"keepalive", [](PumpRig& r) { r.channel.keepalives = {partly, partly}; }, "WRKKKWRK"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    PumpRig rig;
    for (int i = 0; i < 30; ++i) rig.queuePacket(1280);
    tc.setup(rig);
    rig.run(4);
    EXPECT_TRUE(rig.states.empty());
    EXPECT_EQ(rig.channel.calls, tc.calls);
  }
}

TEST(PacketPump, WriteWaitingForWindowStillReads) {
  PumpRig rig;
  rig.queuePacket(20);
  rig.channel.writeResults = {ChannelIo::kWouldBlock, ChannelIo::kWouldBlock};
  std::vector<std::uint8_t> frame;
  encodeFrame(ipv4Packet(60).data(), 60, frame);
  rig.channel.reads = {frame};
  rig.run(3);
  EXPECT_EQ(rig.delivered.size(), 1u);
  EXPECT_EQ(rig.channel.calls, "WRKWRKWRK");
  EXPECT_TRUE(rig.channel.blockedWaits[1]);
  EXPECT_EQ(rig.tx.load(), 20u);
  EXPECT_TRUE(rig.states.empty());
}

TEST(PacketPump, StopFlagEndsWithoutState) {
  PumpRig rig;
  rig.stop = true;
  rig.queuePacket(20);
  rig.run(10);
  EXPECT_TRUE(rig.states.empty());
  EXPECT_EQ(rig.channel.cycles, 0);
  EXPECT_EQ(rig.queue.size(), 1u);  // queued packets stay
}

}  // namespace
}  // namespace tunnelsvc
