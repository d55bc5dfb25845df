// Root: a TUN named like the tunnel service's adapter, in a namespace of its own,
// passes traffic; the exported functions count it. The test program is linked the
// way orbelan is (the exports' object library, ENABLE_EXPORTS), so both names must be
// in its dynamic symbol table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "runner/native/network_usage/network_usage_exports.h"
#include "tests/support/attached_tun.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

namespace {

TEST(NetworkUsageExports, BothNamesAreInTheDynamicSymbolTable) {
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "GetNetworkUsage"), reinterpret_cast<void*>(&GetNetworkUsage));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "ResetNetworkHistory"), reinterpret_cast<void*>(&ResetNetworkHistory));
}

std::uint16_t checksum(const unsigned char* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += std::uint32_t(data[i] << 8 | data[i + 1]);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return std::uint16_t(~sum);
}

TEST(NetworkUsageExports, CountTheTrafficOfTheTunnelAdapterInTheCallersNamespace) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TestNetns ns("usage");
  ASSERT_TRUE(ns.ok());
  std::thread inside([&] {
    testsupport::ScopedNetnsEntry entry(ns);
    ASSERT_TRUE(entry.ok());
    testsupport::AttachedTun tun("orbelan_client");
    ASSERT_TRUE(tun.ok());
    ASSERT_EQ(ns.ip({"addr", "add", "10.77.0.1/24", "dev", "orbelan_client"}).exitCode, 0);
    ASSERT_EQ(ns.ip({"link", "set", "orbelan_client", "up"}).exitCode, 0);

    ResetNetworkHistory();
    std::uint64_t received = 1;
    std::uint64_t sent = 1;
    GetNetworkUsage(&received, &sent);
    const std::uint64_t receivedBefore = received;
    const std::uint64_t sentBefore = sent;

    // Out through the adapter: a 1000-byte datagram.
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(9);
    inet_pton(AF_INET, "10.77.0.2", &peer.sin_addr);
    char payload[1000] = {};
    ASSERT_EQ(sendto(udp, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer),
              ssize_t(sizeof payload));
    close(udp);
    // A TUN counts what it sends once the tunnel's side has read it.
    pollfd ready{tun.fd(), POLLIN, 0};
    unsigned char frame[2048];
    while (poll(&ready, 1, 1000) == 1 && read(tun.fd(), frame, sizeof frame) != 1028) {
    }

    // In through the adapter: a 300-byte IPv4 packet written by the tunnel's side.
    unsigned char packet[300] = {0x45, 0, 0x01, 0x2c, 0, 0, 0, 0, 64, 17, 0, 0, 10, 77, 0, 2, 10, 77, 0, 1};
    std::uint16_t sum = checksum(packet, 20);
    packet[10] = std::uint8_t(sum >> 8);
    packet[11] = std::uint8_t(sum);
    ASSERT_EQ(write(tun.fd(), packet, sizeof packet), ssize_t(sizeof packet));

    GetNetworkUsage(&received, &sent);
    EXPECT_GE(sent - sentBefore, 1028u);
    EXPECT_GE(received - receivedBefore, 300u);
  });
  inside.join();
}

}  // namespace
