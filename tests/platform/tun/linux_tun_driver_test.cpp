/*
 * Drives the Linux TUN driver against the real kernel, inside a network namespace made for each
 * test. The first test follows the whole life of an adapter: create it, start a session, receive a
 * packet the kernel routed out, send one in to a local socket, then close the session before the
 * adapter. The second deletes the device underneath a running session. Helpers build a raw UDP
 * packet and read the link state independently of the driver.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/tun/tun_driver.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

namespace {

// Adds big-endian 16-bit words, folds the carries back in and returns the complement. A trailing
// odd byte would be left out, which does not matter for the 20-byte header it is used on.
std::uint16_t ipChecksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += (std::uint32_t(data[i]) << 8) | data[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return std::uint16_t(~sum);
}

// IPv4/UDP packet with a valid header checksum and no UDP checksum.
std::vector<std::uint8_t> udpPacket(const char* src, const char* dst, std::uint16_t port, const std::string& payload) {
  // 28 is a 20-byte IPv4 header plus 8 bytes of UDP header; the payload follows.
  std::vector<std::uint8_t> p(28 + payload.size(), 0);
  p[0] = 0x45;
  p[2] = std::uint8_t(p.size() >> 8);
  p[3] = std::uint8_t(p.size());
  p[8] = 64;
  p[9] = IPPROTO_UDP;
  inet_pton(AF_INET, src, &p[12]);
  inet_pton(AF_INET, dst, &p[16]);
  // Must come after the other header fields are filled in and while bytes 10 and 11 are still
  // zero, because the sum covers them too.
  const std::uint16_t sum = ipChecksum(p.data(), 20);
  p[10] = std::uint8_t(sum >> 8);
  p[11] = std::uint8_t(sum);
  p[20] = 0x30;
  p[21] = 0x39;
  p[22] = std::uint8_t(port >> 8);
  p[23] = std::uint8_t(port);
  const std::size_t udpLength = 8 + payload.size();
  p[24] = std::uint8_t(udpLength >> 8);
  p[25] = std::uint8_t(udpLength);
  std::memcpy(&p[28], payload.data(), payload.size());
  return p;
}

// Gives false for an interface that does not exist as well, since the ioctl fails then. The zeroed
// request keeps the copied name terminated.
bool linkUp(const std::string& name) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq req{};
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  bool up = ioctl(s, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_UP);
  close(s);
  return up;
}

TEST(LinuxTunDriver, AdapterSessionAndPacketsBothWays) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TestNetns ns("tun");
  ASSERT_TRUE(ns.ok());
  // Declared after the namespace, so it is destroyed first and the thread leaves before the
  // namespace object goes. Sockets opened from here on belong to that namespace.
  testsupport::ScopedNetnsEntry enter(ns);
  ASSERT_TRUE(enter.ok());

  auto loaded = platform::loadLinuxTunDriver("/dev/net/tun");
  ASSERT_TRUE(loaded.driver);
  utsname info{};
  uname(&info);
  // The upper 16 bits hold the kernel's major version. atoi stops at the first dot, so a release
  // such as "6.8.0" gives 6.
  EXPECT_EQ(loaded.driver->runningDriverVersion() >> 16, unsigned(std::atoi(info.release)));

  std::uint32_t error = 0;
  // Linux interface names hold at most 15 characters plus the terminator; this one has 21.
  EXPECT_FALSE(loaded.driver->createAdapter("a-name-longer-than-15", "Orbelan", {}, &error));
  EXPECT_NE(error, 0u);

  auto adapter = loaded.driver->createAdapter("orbelan_client", "Orbelan", {}, &error);
  ASSERT_TRUE(adapter) << error;
  EXPECT_EQ(adapter->ifIndex(), if_nametoindex("orbelan_client"));
  // Creating the adapter leaves the link down; starting the session brings it up.
  EXPECT_FALSE(linkUp("orbelan_client"));

  auto session = adapter->startSession(0x400000, &error);
  ASSERT_TRUE(session) << error;
  EXPECT_TRUE(linkUp("orbelan_client"));
  ASSERT_EQ(ns.ip({"addr", "add", "10.55.0.1/24", "dev", "orbelan_client"}).exitCode, 0);

  // Drained ring (the kernel may have queued IPv6 chatter): "no more items".
  for (int i = 0; i < 100; ++i) {
    platform::TunPacketView p = session->receivePacket(&error);
    if (!p.data) break;
    session->releaseReceivePacket(p.data);
  }
  // The error comes from the receive that ended the loop, so this also fails if 100 packets did
  // not drain the ring.
  EXPECT_EQ(error, platform::kTunNoMoreItems);

  // Outbound: a datagram routed into the adapter is received from the ring.
  int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(9);
  inet_pton(AF_INET, "10.55.0.2", &peer.sin_addr);
  ASSERT_EQ(sendto(tx, "hello", 5, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 5);
  platform::TunPacketView got{};
  for (int i = 0; i < 20 && !got.data; ++i) {
    // At most 20 waits of 200 ms, so a lost datagram fails the test after about four seconds
    // instead of hanging it.
    pollfd pfd{session->readWaitHandle(), POLLIN, 0};
    poll(&pfd, 1, 200);
    // Router solicitations and the like may come first; look for ours.
    got = session->receivePacket(&error);
    // 33 bytes are 20 of IPv4 header, 8 of UDP header and the 5 of "hello". Packets that do not
    // match are released before the next receive.
    if (got.data && !(got.size == 33 && (got.data[0] >> 4) == 4 && got.data[9] == IPPROTO_UDP)) {
      session->releaseReceivePacket(got.data);
      got = {};
    }
  }
  ASSERT_TRUE(got.data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data) + 28, 5), "hello");
  session->releaseReceivePacket(got.data);
  close(tx);

  // Inbound: a packet handed to the adapter reaches a local socket.
  int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(40000);
  inet_pton(AF_INET, "10.55.0.1", &local.sin_addr);
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  auto packet = udpPacket("10.55.0.2", "10.55.0.1", 40000, "world");
  // Sending takes three steps: reserve a slot of the exact size, fill it, then hand it over with
  // sendPacket.
  std::uint8_t* slot = session->allocateSendPacket(std::uint32_t(packet.size()));
  ASSERT_TRUE(slot);
  std::memcpy(slot, packet.data(), packet.size());
  session->sendPacket(slot);
  pollfd pfd{rx, POLLIN, 0};
  // The bounded wait keeps recv below from blocking forever if the packet was dropped.
  ASSERT_EQ(poll(&pfd, 1, 2000), 1);
  char buf[16] = {};
  EXPECT_EQ(recv(rx, buf, sizeof buf, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  close(rx);

  EXPECT_EQ(session->allocateSendPacket(0), nullptr);
  // An IP packet's 16-bit length ends at 65535, so 65536 is the first size too large.
  EXPECT_EQ(session->allocateSendPacket(65536), nullptr);

  // The session ends before its adapter. The link goes down here, while the device itself lasts
  // until the adapter is reset.
  session.reset();
  EXPECT_FALSE(linkUp("orbelan_client"));
  adapter.reset();
  // Not persistent: the device goes with its descriptor.
  EXPECT_EQ(if_nametoindex("orbelan_client"), 0u);
}

// Another program deletes the device: the adapter says so, and its session
// reports a receive error instead of an empty ring.
TEST(LinuxTunDriver, DeletedDeviceIsNoLongerThere) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TestNetns ns("tundel");
  ASSERT_TRUE(ns.ok());
  testsupport::ScopedNetnsEntry enter(ns);
  ASSERT_TRUE(enter.ok());
  auto loaded = platform::loadLinuxTunDriver("/dev/net/tun");
  ASSERT_TRUE(loaded.driver);
  std::uint32_t error = 0;
  auto adapter = loaded.driver->createAdapter("orbelan_client", "Orbelan", {}, &error);
  ASSERT_TRUE(adapter) << error;
  auto session = adapter->startSession(0x400000, &error);
  ASSERT_TRUE(session) << error;
  EXPECT_TRUE(adapter->exists());

  ASSERT_EQ(ns.ip({"link", "del", "orbelan_client"}).exitCode, 0);
  EXPECT_FALSE(adapter->exists());
  platform::TunPacketView p = session->receivePacket(&error);
  EXPECT_EQ(p.data, nullptr);
  // "No more items" would tell a reader to wait for packets that can no longer come, so a lost
  // device needs a different error.
  EXPECT_NE(error, platform::kTunNoMoreItems);
  // Closing in the usual order must still work although the device is already gone.
  session.reset();
  adapter.reset();
  EXPECT_EQ(if_nametoindex("orbelan_client"), 0u);
}

}  // namespace
