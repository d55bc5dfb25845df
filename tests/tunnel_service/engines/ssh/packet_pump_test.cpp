#include "tunnel_service/engines/ssh/packet_pump.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/tunnel_service/engines/ssh/fake_tun_driver.h"
#include "tunnel_service/engines/ssh/l3_framing.h"

namespace tunnelsvc {
namespace {

using testsupport::ipv4Packet;

// Scripted channel: each write/read call takes the next scripted result; once a
// script runs out, writes take everything and reads would block.
class ScriptedChannel : public ChannelIo {
 public:
  std::deque<ssize_t> writeResults;  // >0: at most that many bytes taken
  std::deque<std::vector<std::uint8_t>> reads;
  std::deque<ssize_t> readErrors;  // used when `reads` is empty
  bool eofFlag = false;
  std::deque<int> keepalives;
  std::vector<std::uint8_t> written;
  std::vector<int> waits;
  int cycles = 0;
  int stopAfterCycles = 1000;
  std::atomic<bool>* stop = nullptr;

  ssize_t write(const std::uint8_t* data, std::size_t size) override {
    ssize_t rc = ssize_t(size);
    if (!writeResults.empty()) {
      rc = writeResults.front();
      writeResults.pop_front();
      if (rc > ssize_t(size)) rc = ssize_t(size);
    }
    if (rc > 0) written.insert(written.end(), data, data + rc);
    return rc;
  }
  ssize_t read(std::uint8_t* buffer, std::size_t size) override {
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
      return rc;
    }
    return kWouldBlock;
  }
  bool eof() override { return eofFlag; }
  int keepaliveSend() override {
    if (keepalives.empty()) return 0;
    int rc = keepalives.front();
    keepalives.pop_front();
    return rc;
  }
  bool wait(int timeoutMs) override {
    waits.push_back(timeoutMs);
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
  std::vector<std::string> states;

  void run(int cycles) {
    channel.stop = &stop;
    channel.stopAfterCycles = cycles;
    PumpContext ctx{channel, queue, stop, rx, tx,
                    [this](std::vector<std::uint8_t> p) { delivered.push_back(std::move(p)); },
                    [this](const std::string& s) { states.push_back(s); }};
    runPacketPump(ctx);
  }
  void queuePacket(std::size_t size) {
    auto p = ipv4Packet(size);
    ASSERT_TRUE(queue.enqueue(p.data(), p.size()));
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
  rig.queuePacket(20);
  rig.queuePacket(20);
  rig.run(4);
  // Two cycles with packets ready do not wait; idle cycles wait 20 ms.
  ASSERT_EQ(rig.channel.waits.size(), 4u);
  EXPECT_EQ(rig.channel.waits[0], 0);
  EXPECT_EQ(rig.channel.waits[2], 20);
  EXPECT_EQ(rig.channel.waits[3], 20);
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
