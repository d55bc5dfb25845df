/*
 * Drives TunAdapterSession against a simulated TUN driver whose state the test and the session
 * share. A test sets errors or feeds packets on that state, then checks return values, counters,
 * log lines and what reached the packet handler. A session goes through load, open and close, and
 * a successful open starts receiving on a thread of its own. The tests therefore poll for an
 * expected state before they check it, and close the session before they read handler data without
 * a lock.
 */
#include "tunnel_service/engines/ssh/tun_adapter_session.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <chrono>
#include <future>
#include <thread>

#include "tests/tunnel_service/engines/ssh/fake_tun_driver.h"
#include "tunnel_service/engines/ssh/packet_queue.h"

namespace tunnelsvc {
namespace {

using testsupport::FakeTunState;
using testsupport::ipv4Packet;

// Collects log lines under a mutex, because the receive thread may log while the test reads. The
// sink keeps a pointer to this object, so a capture must be declared before its session and thus
// be destroyed after it.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::string> lines;
  LogSink sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  bool has(const std::string& text) {
    std::lock_guard lock(mutex);
    for (auto& l : lines)
      if (l == text) return true;
    return false;
  }
};

// Tests the condition every 5 ms, up to 600 times with the default of 3000 ms, and once more after
// the last sleep. It returns as soon as the condition holds, so the limit costs time only in a
// failing test.
template <class Pred>
bool eventually(Pred pred, int ms = 3000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// The first fifteen bytes are readable text and are compared as such; the sixteenth is a plain 1
// and is checked on its own.
TEST(TunAdapterSession, RequestedGuidIsTheFixedText) {
  auto guid = TunAdapterSession::requestedGuid();
  EXPECT_EQ(std::string(guid.begin(), guid.begin() + 15), "naaWPSEKYARVTUN");
  EXPECT_EQ(guid[15], 0x01);
}

TEST(TunAdapterSession, LoadAndOpenFailures) {
  // The three blocks share this state but have their own log and session, so an error set on it
  // stays until it is reset.
  auto state = std::make_shared<FakeTunState>();
  {
    LogCapture log;
    TunAdapterSession api(log.sink(), testsupport::fakeTunLoader(state, {}, EACCES));
    EXPECT_FALSE(api.load(""));
    EXPECT_TRUE(log.has("wintun: LoadLibraryEx failed err=13: the TUN clone device /dev/net/tun cannot be opened: "
                        "Permission denied"));
    EXPECT_FALSE(api.open("tun0", "Orbelan", nullptr));
    EXPECT_TRUE(log.has("wintun: Open before Load"));
    api.close();  // never loaded: nothing to do
  }
  {
    LogCapture log;
    TunAdapterSession api(log.sink(), testsupport::fakeTunLoader(state, "WintunSendPacket"));
    EXPECT_FALSE(api.load("/dev/net/tun"));
    EXPECT_TRUE(log.has("wintun: missing export WintunSendPacket"));
  }
  {
    LogCapture log;
    state->createError = EBUSY;
    TunAdapterSession api(log.sink(), testsupport::fakeTunLoader(state));
    ASSERT_TRUE(api.load("/dev/net/tun"));
    // Loading again when already loaded counts as success and leaves the session usable for the
    // open that follows.
    EXPECT_TRUE(api.load("/dev/net/tun"));
    EXPECT_FALSE(api.open("tun0", "Orbelan", nullptr));
    EXPECT_TRUE(log.has("wintun: CreateAdapter failed err=16: creating TUN link tun0 through /dev/net/tun failed: "
                        "Device or resource busy"));
    state->createError = 0;
    // With createError cleared the adapter is created, and only starting the session fails. The
    // open must then undo the creation, which adaptersOpen shows.
    state->sessionError = EPERM;
    EXPECT_FALSE(api.open("tun0", "Orbelan", nullptr));
    EXPECT_TRUE(
        log.has("wintun: StartSession failed err=1: setting TUN link tun0 up failed: Operation not permitted"));
    EXPECT_EQ(state->adaptersOpen, 0);  // closed again
    std::uint64_t ifIndex = 7;
    EXPECT_FALSE(api.ifIndex(&ifIndex));
    state->sessionError = 0;
  }
}

TEST(TunAdapterSession, OpenTwiceKeepsTheFirstSession) {
  auto state = std::make_shared<FakeTunState>();
  LogCapture log;
  TunAdapterSession api(log.sink(), testsupport::fakeTunLoader(state));
  ASSERT_TRUE(api.load(""));
  ASSERT_TRUE(api.open("orbelan_client", "Orbelan", nullptr));
  EXPECT_TRUE(log.has("wintun: adapter up driverVersion=0x60001 luid=42 (TUN link orbelan_client, interface "
                      "index 42, kernel 6.1)"));
  // The refused second open must not touch the first: one adapter was created in all, and the
  // interface index can still be read.
  EXPECT_FALSE(api.open("orbelan_client", "Orbelan", nullptr));
  EXPECT_TRUE(log.has("wintun: already open"));
  EXPECT_EQ(state->adaptersCreated, 1);
  std::uint64_t ifIndex = 0;
  EXPECT_TRUE(api.ifIndex(&ifIndex));
  EXPECT_EQ(ifIndex, 42u);
  api.close();
  // A second close must do no harm; the counters below show that adapter and session were each
  // released once.
  api.close();
  EXPECT_FALSE(api.ifIndex(&ifIndex));
  EXPECT_EQ(state->adaptersOpen, 0);
  EXPECT_EQ(state->sessionsOpen, 0);
}

TEST(TunAdapterSession, ReceiveLoopHandsOnIpv4OnlyAndCountsIt) {
  auto state = std::make_shared<FakeTunState>();
  TunAdapterSession api(nullptr, testsupport::fakeTunLoader(state));
  ASSERT_TRUE(api.load(""));
  std::mutex mutex;
  std::vector<std::size_t> sizes;
  ASSERT_TRUE(api.open("t", "Orbelan", [&](const std::uint8_t*, std::size_t size) {
    std::lock_guard lock(mutex);
    sizes.push_back(size);
  }));
  // Overwriting the first byte turns the version field into 6 while the size stays plausible, so
  // only the version check can reject this packet.
  auto v6 = ipv4Packet(60);
  v6[0] = 0x60;
  // An IPv4 header has at least 20 bytes, so 19 is refused and 20 is the smallest size that
  // passes. Of the four packets two are counted.
  state->feed(ipv4Packet(19));
  state->feed(ipv4Packet(20));
  state->feed(v6);
  state->feed(ipv4Packet(2049));  // the queue refuses it, the loop hands it on
  ASSERT_TRUE(eventually([&] { return api.packetsReceived() == 2 && state->pending() == 0; }));
  // The session is closed first so that the receive thread no longer writes to sizes, which the
  // next line reads without the mutex.
  api.close();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 2049}));
}

// A full queue stops the reading: the packets wait in the adapter, none is lost,
// and reading goes on, in order, once the pump has taken some.
TEST(TunAdapterSession, AFullQueueLeavesPacketsInTheAdapterUntilThereIsRoom) {
  auto state = std::make_shared<FakeTunState>();
  OutboundPacketQueue queue;
  TunAdapterSession api(nullptr, testsupport::fakeTunLoader(state));
  ASSERT_TRUE(api.load(""));
  ASSERT_TRUE(api.open(
      "t", "Orbelan", [&](const std::uint8_t* data, std::size_t size) { queue.enqueue(data, size); }, nullptr,
      &queue));
  // Feeding 40 packets more than the queue holds must leave exactly those 40 pending in the
  // adapter.
  constexpr std::size_t kMore = 40;
  const std::size_t total = OutboundPacketQueue::kCapacity + kMore;
  for (std::size_t i = 0; i < total; ++i) {
    auto p = ipv4Packet(100);
    // The bytes after the 20-byte header carry the packet's number, low byte first, so 300 is
    // stored as 0x2C 0x01. The loop below reads it back to prove the order.
    p[20] = std::uint8_t(i);
    p[21] = std::uint8_t(i >> 8);
    state->feed(std::move(p));
  }
  ASSERT_TRUE(eventually([&] { return queue.size() == OutboundPacketQueue::kCapacity; }));
  EXPECT_EQ(state->pending(), kMore);
  std::vector<std::uint8_t> frames;
  // A frame is the 100-byte packet and a two-byte length, so this limit admits exactly 100 frames.
  // That frees more room than the 40 waiting packets need.
  const std::size_t first = queue.takeFrames(frames, 100 * 102);
  EXPECT_EQ(first, 100u);
  ASSERT_TRUE(eventually([&] { return state->pending() == 0 && queue.size() == total - first; }));
  // The call appends to frames, so the buffer then holds the first 100 packets and the rest in one
  // sequence.
  queue.takeFrames(frames, total * 102);
  EXPECT_EQ(queue.dropped(), 0u);
  EXPECT_EQ(api.packetsReceived(), total);
  ASSERT_EQ(frames.size(), total * 102);
  for (std::size_t i = 0; i < total; ++i) {
    const std::uint8_t* packet = frames.data() + i * 102 + 2;
    ASSERT_EQ(std::size_t(packet[20]) | std::size_t(packet[21]) << 8, i);
  }
  // A stop while the reader waits for room ends the wait.
  for (std::size_t i = 0; i < total; ++i) state->feed(ipv4Packet(100));
  ASSERT_TRUE(eventually([&] { return queue.size() == OutboundPacketQueue::kCapacity; }));
  api.close();
  EXPECT_EQ(state->sessionsOpen, 0);
}

// A stop wakes a receive thread that waits, for packets or for room in the
// queue, through its own signal: with an idle wait of an hour between looks it
// still ends at once, so the stop never waits for the next look.
TEST(TunAdapterSession, AStopWakesAWaitingReceiveThreadWhateverItsIdleWait) {
  for (const bool waitsForRoom : {false, true}) {
    SCOPED_TRACE(waitsForRoom ? "waiting for room" : "waiting for packets");
    auto state = std::make_shared<FakeTunState>();
    OutboundPacketQueue queue;
    TunAdapterSession api(nullptr, testsupport::fakeTunLoader(state), std::chrono::hours(1));
    ASSERT_TRUE(api.load(""));
    ASSERT_TRUE(api.open(
        "t", "Orbelan", [&](const std::uint8_t* data, std::size_t size) { queue.enqueue(data, size); }, nullptr,
        waitsForRoom ? &queue : nullptr));
    if (waitsForRoom) {
      // The loop feeds one packet more than the capacity. The one left pending shows that the
      // reader has stopped for lack of room.
      for (std::size_t i = 0; i <= OutboundPacketQueue::kCapacity; ++i) state->feed(ipv4Packet(100));
      ASSERT_TRUE(eventually([&] { return queue.size() == OutboundPacketQueue::kCapacity && state->pending() == 1; }));
    } else {
      // Once this packet is counted the thread is known to run, and with nothing else fed it goes
      // on to wait for packets.
      state->feed(ipv4Packet(100));
      ASSERT_TRUE(eventually([&] { return api.packetsReceived() == 1; }));
    }
    // Closing on another thread turns a hang into a failed expectation after ten seconds instead
    // of a stuck test.
    auto closing = std::async(std::launch::async, [&] { api.close(); });
    const bool ended = closing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the stop waits for the next look";
    if (!ended) {
      // Let the thread go, so the test ends.
      std::vector<std::uint8_t> frames;
      // Taking frames ends a wait for room and feeding a packet ends a wait for data, so one of
      // the two helps in either case. Without them get would block for up to the hour.
      queue.takeFrames(frames, OutboundPacketQueue::kCapacity * 102);
      state->feed(ipv4Packet(100));
    }
    closing.get();
    EXPECT_EQ(state->sessionsOpen, 0);
  }
}

TEST(TunAdapterSession, SendChecksAndCountsDrops) {
  auto state = std::make_shared<FakeTunState>();
  TunAdapterSession api(nullptr, testsupport::fakeTunLoader(state));
  auto p = ipv4Packet(100);
  EXPECT_FALSE(api.send(p.data(), p.size()));  // nothing open
  ASSERT_TRUE(api.load(""));
  ASSERT_TRUE(api.open("t", "Orbelan", nullptr));
  // One byte more than the 65535 that an IPv4 length field can express; that largest size itself
  // is accepted below.
  std::vector<std::uint8_t> big(65536, 0x45);
  EXPECT_FALSE(api.send(p.data(), 0));
  EXPECT_FALSE(api.send(big.data(), big.size()));
  EXPECT_FALSE(api.send(nullptr, 20));
  // Bad arguments must be refused before the driver is asked for a send buffer.
  EXPECT_EQ(state->allocations, 0);
  EXPECT_TRUE(api.send(p.data(), p.size()));
  EXPECT_TRUE(api.send(big.data(), 65535));
  state->sendRingFull = true;
  EXPECT_FALSE(api.send(p.data(), p.size()));
  EXPECT_EQ(api.packetsSent(), 2u);
  // Only the packet that met the full ring counts as dropped; the four sends refused earlier do
  // not.
  EXPECT_EQ(api.sendDropped(), 1u);
  ASSERT_EQ(state->sentCount(), 2u);
  EXPECT_EQ(state->sent[0], p);
}

TEST(TunAdapterSession, ReceiveFailureIsLoggedAndReported) {
  auto state = std::make_shared<FakeTunState>();
  LogCapture log;
  TunAdapterSession api(log.sink(), testsupport::fakeTunLoader(state));
  ASSERT_TRUE(api.load(""));
  // Atomic because the failure callback sets it on the receive thread while the test polls it.
  std::atomic<std::uint32_t> reported{0};
  ASSERT_TRUE(api.open("t", "Orbelan", nullptr, [&](std::uint32_t err) { reported = err; }));
  EXPECT_TRUE(api.isReceiving());
  state->failReceive(EBADFD);
  ASSERT_TRUE(eventually([&] { return reported.load() == EBADFD; }));
  EXPECT_TRUE(
      log.has("wintun: ReceivePacket failed err=77: reading from TUN link t failed: File descriptor in bad state"));
  // Neither this nor the log line is waited for, so both must be in place before the failure
  // callback runs.
  EXPECT_FALSE(api.isReceiving());
  std::uint64_t ifIndex = 0;
  EXPECT_TRUE(api.ifIndex(&ifIndex));  // the adapter itself stays open
  api.close();
}

}  // namespace
}  // namespace tunnelsvc
