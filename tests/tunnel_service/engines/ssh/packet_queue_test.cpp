/*
 * Checks the bounded queue that holds outbound packets: which packets it admits, what it does when
 * full, and how it signals both sides. A consumer is woken through a hook when a packet enters an
 * empty queue. A producer that was refused room learns through a pollable handle that space has
 * returned, and must drain that handle before it can serve as a fresh signal.
 */
#include "tunnel_service/engines/ssh/packet_queue.h"

#include <poll.h>

#include <gtest/gtest.h>

#include "tests/tunnel_service/engines/ssh/fake_tun_driver.h"

namespace tunnelsvc {
namespace {

using testsupport::ipv4Packet;

TEST(OutboundPacketQueue, AdmissionChecks) {
  auto v6 = ipv4Packet(40);
  v6[0] = 0x60;
  auto nibble4 = ipv4Packet(40);
  nibble4[0] = 0x44;
  auto longer = ipv4Packet(40);
  longer[3] = 41;
  // The declared length must equal the size exactly: 39 declared for 40 bytes is refused just like
  // 41.
  auto shorter = ipv4Packet(40);
  shorter[3] = 39;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> packet;
    bool queued;
  };
  const std::vector<Case> cases = {
      {"19 bytes", ipv4Packet(19), false},      {"20 bytes", ipv4Packet(20), true},
      {"2048 bytes", ipv4Packet(2048), true},   {"2049 bytes", ipv4Packet(2049), false},
      {"ipv6", v6, false},                       {"header nibble 4", nibble4, false},
      {"total length +1", longer, false},        {"total length -1", shorter, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    OutboundPacketQueue q;
    EXPECT_EQ(q.enqueue(tc.packet.data(), tc.packet.size()), tc.queued);
    EXPECT_EQ(q.size(), tc.queued ? 1u : 0u);
  }
}

TEST(OutboundPacketQueue, FullQueueDropsTheNewestUntilOneIsTaken) {
  OutboundPacketQueue q;
  for (int i = 0; i < 256; ++i) {
    // The second argument ends up in byte 4 of the packet, which serves as a tag for checking
    // order later.
    auto p = ipv4Packet(20, std::uint8_t(i));
    ASSERT_TRUE(q.enqueue(p.data(), p.size()));
  }
  auto extra = ipv4Packet(20, 0xEE);
  EXPECT_FALSE(q.enqueue(extra.data(), extra.size()));
  EXPECT_EQ(q.size(), 256u);
  auto head = q.pop();
  ASSERT_TRUE(head);
  EXPECT_EQ((*head)[4], 0);  // first in, first out
  EXPECT_TRUE(q.enqueue(extra.data(), extra.size()));
  EXPECT_EQ(q.size(), 256u);
  // Only the refused attempt counts as a drop; the later retry of the same packet succeeded.
  EXPECT_EQ(q.dropped(), 1u);
  // The ring wrapped: order still holds and every packet kept its own bytes.
  for (int i = 1; i < 256; ++i) {
    auto next = q.pop();
    ASSERT_TRUE(next);
    ASSERT_EQ((*next)[4], std::uint8_t(i));
  }
  EXPECT_EQ(q.pop(), extra);
  EXPECT_TRUE(q.enqueue(extra.data(), extra.size()));
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(q.pop());
}

// The zero timeout reports the present state without blocking, and polling does not consume the
// signal.
bool readable(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, 0) == 1;
}

// The adapter's reader asks before it reads: a full queue says no and tells
// it when a take (one pop, a batch of frames, or a clear) made room again.
TEST(OutboundPacketQueue, ARoomRefusedIsSignalledOnceThereIsRoomAgain) {
  struct Take {
    const char* name;
    std::function<void(OutboundPacketQueue&)> take;
  };
  const Take takes[] = {
      {"pop", [](OutboundPacketQueue& q) { q.pop(); }},
      {"frames", [](OutboundPacketQueue& q) {
         std::vector<std::uint8_t> out;
         q.takeFrames(out, 1);
       }},
      {"clear", [](OutboundPacketQueue& q) { q.clear(); }},
  };
  for (const Take& t : takes) {
    SCOPED_TRACE(t.name);
    OutboundPacketQueue q;
    auto p = ipv4Packet(1500);
    for (std::size_t i = 0; i < OutboundPacketQueue::kCapacity; ++i) {
      ASSERT_TRUE(q.reserveRoom());
      ASSERT_TRUE(q.enqueue(p.data(), p.size()));
    }
    // Takes while nobody waits signal nothing.
    q.pop();
    // Refills the slot just freed, so the next reservation meets a full queue.
    ASSERT_TRUE(q.enqueue(p.data(), p.size()));
    EXPECT_FALSE(readable(q.roomWaitHandle()));
    // This refusal is what registers the waiting reader; without it the take below would signal
    // nothing.
    EXPECT_FALSE(q.reserveRoom());
    EXPECT_FALSE(readable(q.roomWaitHandle()));
    t.take(q);
    EXPECT_TRUE(readable(q.roomWaitHandle()));
    q.drainRoomWait();
    EXPECT_FALSE(readable(q.roomWaitHandle()));
    EXPECT_TRUE(q.reserveRoom());
    // A refused reservation is not a drop, since no packet was handed over.
    EXPECT_EQ(q.dropped(), 0u);
  }
}

TEST(OutboundPacketQueue, WakesOnlyWhenTheQueueWasEmpty) {
  OutboundPacketQueue q;
  int wakes = 0;
  q.setWakeHook([&] { ++wakes; });
  auto p = ipv4Packet(20);
  q.enqueue(p.data(), p.size());
  // The queue already holds a packet here, so the consumer has been told and no second wake is
  // due.
  q.enqueue(p.data(), p.size());
  EXPECT_EQ(wakes, 1);
  q.pop();
  q.pop();
  q.enqueue(p.data(), p.size());
  EXPECT_EQ(wakes, 2);
}

}  // namespace
}  // namespace tunnelsvc
