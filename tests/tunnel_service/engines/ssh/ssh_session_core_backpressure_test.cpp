// The session core against the test service node when the node stops reading
// for longer than the keepalive interval: the channel write stays unfinished on
// a small socket send buffer, and the session must come through it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/netns.h"
#include "tests/support/root_guard.h"
#include "tests/tunnel_service/engines/ssh/fake_tun_driver.h"
#include "tests/tunnel_service/engines/ssh/service_node_process.h"
#include "tunnel_service/engines/ssh/ssh_session_core.h"

namespace tunnelsvc {
namespace {

using namespace std::chrono_literals;
using testsupport::ServiceNodeProcess;
using testsupport::TestNetns;

constexpr const char* kNodeIp = "10.99.0.1";
constexpr std::size_t kPacketSize = 1280;

// Packets carry their sequence number, so loss, duplication and reordering show.
std::vector<std::uint8_t> numberedPacket(std::uint32_t seq) {
  auto packet = testsupport::ipv4Packet(kPacketSize);
  for (int i = 0; i < 4; ++i) packet[20 + i] = std::uint8_t(seq >> (24 - 8 * i));
  return packet;
}

std::uint32_t sequenceOf(const std::vector<std::uint8_t>& packet) {
  std::uint32_t seq = 0;
  for (int i = 0; i < 4; ++i) seq = (seq << 8) | packet[20 + i];
  return seq;
}

struct CoreEvents {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> states;
  std::vector<std::string> failures;
  std::vector<std::uint32_t> echoed;

  SshCoreCallbacks callbacks() {
    SshCoreCallbacks cb;
    cb.onPacket = [this](const std::uint8_t* data, std::size_t size) {
      const std::vector<std::uint8_t> packet(data, data + size);
      std::lock_guard lock(mutex);
      echoed.push_back(packet.size() == kPacketSize ? sequenceOf(packet) : ~0u);
      changed.notify_all();
    };
    cb.onState = [this](const std::string& state) {
      std::lock_guard lock(mutex);
      states.push_back(state);
      changed.notify_all();
    };
    cb.onFailure = [this](const std::string& text) {
      std::lock_guard lock(mutex);
      if (!text.empty()) failures.push_back(text);
      changed.notify_all();
    };
    // A send buffer of a few KB: a stalled node blocks the channel write at once.
    cb.protectSocket = [](int fd) {
      int size = 4096;
      return setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
    };
    return cb;
  }
  template <typename Pred>
  bool waitFor(std::chrono::milliseconds timeout, Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }
};

TEST(SshSessionCoreBackpressure, NodePausedLongerThanTheKeepaliveIntervalDoesNotEndTheSession) {
  if (!testsupport::haveRoot()) GTEST_SKIP() << "needs root (network namespaces); run as root";
  TestNetns client("sbc"), node("sbn");
  ASSERT_TRUE(client.ok() && node.ok());
  ASSERT_TRUE(testsupport::linkWithVeth(client, "vc0", "10.99.0.2/24", node, "vn0", "10.99.0.1/24"));
  testsupport::ScopedNetnsEntry inside(client);
  ASSERT_TRUE(inside.ok());

  SshSessionCore core;
  ServiceNodeProcess::Options options;
  options.listen = kNodeIp;
  options.mode = "echo";
  options.clientKey = core.publicKey();
  ServiceNodeProcess nodeProcess(node, options);
  ASSERT_TRUE(nodeProcess.ready());

  CoreEvents events;
  SshCoreConfig config;
  config.host = kNodeIp;
  config.port = std::uint16_t(nodeProcess.port());
  config.user = "yarv-client";
  config.hostKey = nodeProcess.hostKey();
  ASSERT_TRUE(core.start(config, events.callbacks()));
  ASSERT_TRUE(events.waitFor(15s, [&] { return !events.states.empty() || !events.failures.empty(); }));
  ASSERT_EQ(events.states, std::vector<std::string>{"connected"}) << ::testing::PrintToString(events.failures);

  // Keeps the queue fed without ever filling it, so no packet is dropped on entry.
  std::atomic<bool> producing{true};
  std::atomic<std::uint32_t> sent{0};
  std::thread producer([&] {
    while (producing.load()) {
      if (core.queuedPackets() >= 200) {
        std::this_thread::sleep_for(200us);
        continue;
      }
      auto packet = numberedPacket(sent.load());
      core.enqueuePacket(packet.data(), packet.size());
      sent.fetch_add(1);
    }
  });

  std::this_thread::sleep_for(500ms);
  nodeProcess.pause();
  // Once the node's receive buffer and the small send buffer are full, the
  // count stands still.
  auto txEarly = core.txBytes();
  for (int steady = 0, i = 0; steady < 5 && i < 100; ++i) {
    std::this_thread::sleep_for(100ms);
    const auto now = core.txBytes();
    steady = now == txEarly ? steady + 1 : 0;
    txEarly = now;
  }
  // The keepalive interval is 10 s: one falls due while the write cannot finish.
  std::this_thread::sleep_for(11s);
  const auto txLate = core.txBytes();
  nodeProcess.resume();
  std::this_thread::sleep_for(1s);
  producing.store(false);
  producer.join();

  EXPECT_EQ(txEarly, txLate) << "the channel write was not held up by the paused node";
  const std::uint32_t total = sent.load();
  EXPECT_TRUE(events.waitFor(20s, [&] { return events.echoed.size() >= total || events.states.size() > 1; }))
      << events.echoed.size() << " of " << total;
  {
    std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.states, std::vector<std::string>{"connected"});
    EXPECT_TRUE(events.failures.empty());
    ASSERT_EQ(events.echoed.size(), total);
    for (std::uint32_t i = 0; i < total; ++i) {
      if (events.echoed[i] != i) {
        ADD_FAILURE() << "packet " << i << " came back as " << events.echoed[i];
        break;
      }
    }
  }
  EXPECT_EQ(core.txBytes(), std::uint64_t(total) * kPacketSize);
  EXPECT_EQ(core.rxBytes(), std::uint64_t(total) * kPacketSize);
  core.stop();
  EXPECT_EQ(events.states.back(), "stopped");
}

}  // namespace
}  // namespace tunnelsvc
