/*
 * Exercises the netlink implementation of NetLayer against the real kernel, in network namespaces
 * made anew for each test. Tests mostly change something through the layer and confirm it with ip
 * or sysctl run in the same namespace, or make the change with those tools and look for it through
 * the layer. The fixture resolves both link indexes up front, since the layer addresses links by
 * index while the tools take names. Error results are part of what is tested: duplicates, absent
 * rows and unknown links must come back as distinguishable errors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/netlink/net_layer.h"
#include "tests/support/attached_tun.h"
#include "tests/support/net_rows.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::ip;
using testsupport::route;
using testsupport::uniqueName;
using ::testing::Contains;
using ::testing::Not;

// A namespace with a veth link (192.0.2.10/24, its peer 192.0.2.1 in a second
// namespace) and a TUN device that is up; the test thread works inside it.
class NetlinkLayerTest : public ::testing::Test {
 protected:
  // The order matters: both namespaces come before the veth pair that joins them, and the thread
  // enters its namespace only once the links exist. The ASSERT macros end SetUp at the first
  // failure, and gtest then skips the test body.
  void SetUp() override {
    if (!testsupport::haveRoot()) GTEST_SKIP() << "needs root (TUN devices and network namespaces); run as root";
    ns = std::make_unique<testsupport::TestNetns>("nl");
    peer = std::make_unique<testsupport::TestNetns>("nlp");
    ASSERT_TRUE(ns->ok() && peer->ok());
    veth = uniqueName("nlv");
    tun = uniqueName("orbnl");
    ASSERT_TRUE(testsupport::linkWithVeth(*ns, veth, "192.0.2.10/24", *peer, uniqueName("nlq"), "192.0.2.1/24"));
    ASSERT_EQ(ns->ip({"tuntap", "add", "dev", tun, "mode", "tun"}).exitCode, 0);
    ASSERT_EQ(ns->ip({"link", "set", tun, "up"}).exitCode, 0);
    inside = std::make_unique<testsupport::ScopedNetnsEntry>(*ns);
    ASSERT_TRUE(inside->ok());
    // if_nametoindex answers for the calling thread's namespace, so it has to follow the entry
    // above. It returns 0 for an unknown name, which the two checks below catch.
    vethIndex = if_nametoindex(veth.c_str());
    tunIndex = if_nametoindex(tun.c_str());
    ASSERT_NE(vethIndex, 0u);
    ASSERT_NE(tunIndex, 0u);
  }
  // Leaves the namespace before the objects that stand for it go away. It also runs after a
  // skipped SetUp, when the pointers are still null and reset does nothing.
  void TearDown() override {
    inside.reset();
    ns.reset();
    peer.reset();
  }

  // Made while the fixture is constructed, so before SetUp enters the namespace. A socket belongs
  // to the namespace it was opened in; one opened by the factory would not see the links made
  // here.
  std::shared_ptr<NetLayer> layer = makeNetlinkLayer();
  std::unique_ptr<testsupport::TestNetns> ns, peer;
  std::unique_ptr<testsupport::ScopedNetnsEntry> inside;
  std::string veth, tun;
  unsigned vethIndex = 0, tunIndex = 0;
};

TEST_F(NetlinkLayerTest, LinksAreClassifiedWithTheirState) {
  std::vector<LinkInfo> links;
  ASSERT_EQ(layer->listLinks(&links), 0);
  // Loopback, veth and TUN make three; a lower bound is used because some kernels add tunnel
  // devices of their own to a new namespace.
  ASSERT_GE(links.size(), 3u);
  EXPECT_EQ(links[0].name, "lo");
  EXPECT_EQ(links[0].type, LinkType::Loopback);

  LinkInfo link;
  ASSERT_EQ(layer->getLink(vethIndex, &link), 0);
  EXPECT_EQ(link.name, veth);
  EXPECT_EQ(link.kind, "veth");
  EXPECT_EQ(link.type, LinkType::Other);
  EXPECT_TRUE(link.operUp);
  EXPECT_EQ(link.mtu, 1500u);

  ASSERT_EQ(layer->getLink(tunIndex, &link), 0);
  EXPECT_EQ(link.kind, "tun");
  EXPECT_EQ(link.type, LinkType::Tunnel);
  EXPECT_TRUE(link.adminUp);
  EXPECT_FALSE(link.operUp);  // nobody holds it open: no carrier
  {
    // Holding the TUN device open gives it a carrier, so operUp turns true while adminUp was true
    // all along. The block limits how long it stays attached.
    testsupport::AttachedTun attached(tun);
    ASSERT_TRUE(attached.ok());
    ASSERT_EQ(layer->getLink(tunIndex, &link), 0);
    EXPECT_TRUE(link.operUp);
  }

  EXPECT_TRUE(isNotFoundError(layer->getLink(9999, &link)));
  Ipv4InterfaceInfo info;
  EXPECT_TRUE(isNotFoundError(layer->getIpv4Interface(9999, &info)));
}

TEST_F(NetlinkLayerTest, MtuForwardingAndIpv6Settings) {
  ASSERT_EQ(layer->setMtu(tunIndex, 1420), 0);
  Ipv4InterfaceInfo info;
  ASSERT_EQ(layer->getIpv4Interface(tunIndex, &info), 0);
  EXPECT_EQ(info.mtu, 1420u);
  EXPECT_EQ(info.metric, 0u);
  EXPECT_FALSE(info.forwarding);

  ASSERT_EQ(ns->exec({"sysctl", "-qw", "net.ipv4.conf." + veth + ".forwarding=1"}).exitCode, 0);
  ASSERT_EQ(layer->getIpv4Interface(vethIndex, &info), 0);
  EXPECT_TRUE(info.forwarding);

  ASSERT_EQ(layer->getIpv6Interface(tunIndex), 0);
  // The IPv6 MTU is separate from the link's: 1280, the least IPv6 allows, fits under the 1420 set
  // above. The call is also expected to turn off router advertisements and duplicate address
  // detection, as the sysctl reads show.
  ASSERT_EQ(layer->setIpv6Interface(tunIndex, 1280), 0);
  EXPECT_EQ(ns->exec({"sysctl", "-n", "net.ipv6.conf." + tun + ".mtu"}).output, "1280\n");
  EXPECT_EQ(ns->exec({"sysctl", "-n", "net.ipv6.conf." + tun + ".accept_ra"}).output, "0\n");
  EXPECT_EQ(ns->exec({"sysctl", "-n", "net.ipv6.conf." + tun + ".dad_transmits"}).output, "0\n");

  ASSERT_EQ(ns->exec({"sysctl", "-qw", "net.ipv6.conf." + tun + ".disable_ipv6=1"}).exitCode, 0);
  EXPECT_EQ(layer->getIpv6Interface(tunIndex), EAFNOSUPPORT);
  // Below 1280 the kernel drops IPv6 from the link altogether.
  ASSERT_EQ(layer->setMtu(vethIndex, 1000), 0);
  EXPECT_NE(layer->getIpv6Interface(vethIndex), 0);
  EXPECT_TRUE(isNotFoundError(layer->setMtu(9999, 1400)));
}

TEST_F(NetlinkLayerTest, AddressesAreAddedOnceAndDeleted) {
  AddressRow row{tunIndex, ip(10, 50, 0, 1), 32};
  ASSERT_EQ(layer->addAddress(row), 0);
  EXPECT_TRUE(isAlreadyExistsError(layer->addAddress(row)));
  std::vector<AddressRow> addresses;
  ASSERT_EQ(layer->listAddresses(&addresses), 0);
  EXPECT_THAT(addresses, Contains(row));
  // The fixture set this address, not the layer: the listing covers other links and addresses made
  // elsewhere.
  EXPECT_THAT(addresses, Contains(AddressRow{vethIndex, ip(192, 0, 2, 10), 24}));
  EXPECT_NE(ns->ip({"-4", "addr", "show", "dev", tun}).output.find("10.50.0.1/32"), std::string::npos);

  // The same address on another link is the kernel's business, not a conflict.
  AddressRow copy{vethIndex, ip(10, 50, 0, 1), 32};
  EXPECT_EQ(layer->addAddress(copy), 0);
  // Deletion goes by link as well as address: the row on the TUN device survives this and is still
  // there to delete next.
  EXPECT_EQ(layer->deleteAddress(copy), 0);

  ASSERT_EQ(layer->deleteAddress(row), 0);
  EXPECT_TRUE(isNotFoundError(layer->deleteAddress(row)));
  // The vector still holds the earlier result, so this passes only if the call replaces the
  // contents instead of appending. The route listings below rely on the same.
  ASSERT_EQ(layer->listAddresses(&addresses), 0);
  EXPECT_THAT(addresses, Not(Contains(row)));
}

TEST_F(NetlinkLayerTest, RoutesCarryMetricAndGatewayAndOnlyOursAreDeleted) {
  const RouteRow onLink = route(tunIndex, ip(10, 60, 0, 0), 16, ip(0, 0, 0, 0), 5);
  const RouteRow viaGateway = route(vethIndex, ip(203, 0, 113, 5), 32, ip(192, 0, 2, 1), 0);
  ASSERT_EQ(layer->addRoute(onLink), 0);
  ASSERT_EQ(layer->addRoute(viaGateway), 0);
  EXPECT_TRUE(isAlreadyExistsError(layer->addRoute(onLink)));
  // The same destination and metric through another link lives beside it.
  const RouteRow otherLink = route(tunIndex, ip(203, 0, 113, 5), 32, ip(0, 0, 0, 0), 0);
  ASSERT_EQ(layer->addRoute(otherLink), 0);

  std::vector<RouteRow> routes;
  ASSERT_EQ(layer->listRoutes(&routes), 0);
  EXPECT_THAT(routes, Contains(onLink));
  EXPECT_THAT(routes, Contains(viaGateway));
  EXPECT_THAT(routes, Contains(otherLink));
  EXPECT_THAT(routes, Contains(route(vethIndex, ip(192, 0, 2, 0), 24, ip(0, 0, 0, 0), 0)));  // kernel's own
  std::string shown = ns->ip({"-4", "route", "show", "10.60.0.0/16"}).output;
  EXPECT_NE(shown.find("metric 5"), std::string::npos) << shown;

  // otherLink goes first while viaGateway, with the same destination and metric, still stands. Its
  // second deletion must report not found, so a delete that ignored the link would fail here.
  for (const auto& r : {otherLink, viaGateway, onLink}) {
    EXPECT_EQ(layer->deleteRoute(r), 0);
    EXPECT_TRUE(isNotFoundError(layer->deleteRoute(r)));
  }
  ASSERT_EQ(layer->listRoutes(&routes), 0);
  EXPECT_THAT(routes, Not(Contains(onLink)));

  // A route somebody else made is "already there" for us and never deleted by us.
  ASSERT_EQ(ns->ip({"route", "add", "198.51.100.9/32", "via", "192.0.2.1", "dev", veth}).exitCode, 0);
  // Equal in every field to the route ip just made, so only something outside the row, such as the
  // route's protocol mark, can tell the two owners apart.
  const RouteRow users = route(vethIndex, ip(198, 51, 100, 9), 32, ip(192, 0, 2, 1), 0);
  EXPECT_TRUE(isAlreadyExistsError(layer->addRoute(users)));
  EXPECT_TRUE(isNotFoundError(layer->deleteRoute(users)));
  ASSERT_EQ(layer->listRoutes(&routes), 0);
  EXPECT_THAT(routes, Contains(users));

  EXPECT_TRUE(isNotFoundError(layer->addRoute(route(9999, ip(10, 61, 0, 0), 16, ip(0, 0, 0, 0), 5))));
}

// An unreachable host route takes over only while no unicast route to the host
// exists: packets fail instead of following a wider route into the tunnel.
TEST_F(NetlinkLayerTest, UnreachableRouteCatchesWhatTheHostRouteNoLongerCarries) {
  // No link is involved, hence index 0. 0xFFFFFFFF is the largest metric, so a unicast route to
  // the same /32 with a lower one wins whichever was added first.
  const RouteRow drop = route(0, ip(203, 0, 113, 5), 32, ip(0, 0, 0, 0), 0xFFFFFFFF);
  const RouteRow bypass = route(vethIndex, ip(203, 0, 113, 5), 32, ip(192, 0, 2, 1), 0);
  ASSERT_EQ(layer->addRoute(route(tunIndex, ip(0, 0, 0, 0), 0, ip(0, 0, 0, 0), 5)), 0);  // a full tunnel
  ASSERT_EQ(layer->addUnreachableRoute(drop), 0);
  EXPECT_TRUE(isAlreadyExistsError(layer->addUnreachableRoute(drop)));
  ASSERT_EQ(layer->addRoute(bypass), 0);

  std::vector<RouteRow> routes;
  ASSERT_EQ(layer->listRoutes(&routes), 0);
  EXPECT_THAT(routes, Not(Contains(drop)));  // only unicast routes are listed
  const std::string shown = ns->ip({"-4", "route", "show", "203.0.113.5"}).output;
  EXPECT_NE(shown.find("unreachable 203.0.113.5 proto 158 metric 4294967295"), std::string::npos) << shown;
  std::string lookup = ns->ip({"route", "get", "203.0.113.5"}).output;
  EXPECT_NE(lookup.find("via 192.0.2.1 dev " + veth), std::string::npos) << lookup;

  // With the bypass gone, the unreachable /32 is the longest match and beats the tunnel's /0, so
  // the lookup fails. Once it is deleted too, only the /0 is left and the lookup names the TUN
  // device.
  ASSERT_EQ(layer->deleteRoute(bypass), 0);
  const auto blocked = ns->ip({"route", "get", "203.0.113.5"});
  EXPECT_NE(blocked.exitCode, 0);
  EXPECT_EQ(blocked.output.find(tun), std::string::npos) << blocked.output;

  EXPECT_EQ(layer->deleteUnreachableRoute(drop), 0);
  EXPECT_TRUE(isNotFoundError(layer->deleteUnreachableRoute(drop)));
  lookup = ns->ip({"route", "get", "203.0.113.5"}).output;
  EXPECT_NE(lookup.find("dev " + tun), std::string::npos) << lookup;
}

TEST_F(NetlinkLayerTest, SubscriptionsReportChangesUntilDestroyed) {
  // Atomic because the callbacks arrive while this thread sleeps in waitFor, so they run on
  // another one. They capture these locals by reference, so the subscriptions must not outlive
  // them.
  std::atomic<int> routeChanges{0}, interfaceChanges{0};
  int err = -1;
  auto routes = layer->subscribe(kRouteChanges, [&] { ++routeChanges; }, &err);
  ASSERT_TRUE(routes) << err;
  auto interfaces = layer->subscribe(kInterfaceChanges, [&] { ++interfaceChanges; }, &err);
  ASSERT_TRUE(interfaces) << err;

  // Polls up to 200 times 10 ms, about two seconds, and returns at the first notification. The
  // exact count is not checked, since one change may cause several.
  auto waitFor = [](std::atomic<int>& counter) {
    for (int i = 0; i < 200 && counter.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    return counter.load() > 0;
  };
  ASSERT_EQ(ns->ip({"route", "add", "10.70.0.0/16", "dev", veth}).exitCode, 0);
  EXPECT_TRUE(waitFor(routeChanges));
  ASSERT_EQ(ns->ip({"addr", "add", "10.71.0.1/32", "dev", veth}).exitCode, 0);
  EXPECT_TRUE(waitFor(interfaceChanges));

  routes.reset();
  interfaces.reset();
  // Read only after the reset, so that notifications delivered up to then do not count against the
  // check. Silence cannot be waited for, hence the fixed pause below.
  int before = routeChanges.load();
  ASSERT_EQ(ns->ip({"route", "add", "10.72.0.0/16", "dev", veth}).exitCode, 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(routeChanges.load(), before);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(NetlinkLayerTest, TheRouteQueryNamesTheLinkTheKernelWouldUse) {
  ASSERT_EQ(ns->ip({"addr", "add", "10.66.0.1/24", "dev", tun}).exitCode, 0);
  // nodad makes the address usable at once; otherwise it would stay tentative during duplicate
  // address detection.
  ASSERT_EQ(ns->ip({"-6", "addr", "add", "fd66::1/64", "dev", tun, "nodad"}).exitCode, 0);
  struct Case {
    const char* address;
    int err;
    // Points at the fixture's index, or is null where the lookup fails and the output is not
    // checked.
    unsigned* link;
  };
  const Case cases[] = {
      {"192.0.2.53", 0, &vethIndex},
      {"10.66.0.53", 0, &tunIndex},
      {"fd66::53", 0, &tunIndex},
      {"198.51.100.1", ENETUNREACH, nullptr},  // no default route in the namespace
      {"not an address", EINVAL, nullptr},
  };
  for (const Case& c : cases) {
    // A starting value that neither link is expected to have, so a call that returns 0 without
    // setting the output is noticed.
    unsigned link = 99;
    EXPECT_EQ(layer->routeLinkFor(c.address, &link), c.err) << c.address;
    if (c.link) EXPECT_EQ(link, *c.link) << c.address;
  }
}

TEST_F(NetlinkLayerTest, LinkStatisticsCountWhatALinkSends) {
  auto sentOn = [&](unsigned index) {
    std::vector<LinkStatistics> links;
    EXPECT_EQ(layer->listLinkStatistics(&links), 0);
    for (const LinkStatistics& link : links)
      if (link.index == index) return link.sentBytes;
    ADD_FAILURE() << "link " << index << " not listed";
    // The explicit type matches sentBytes, as a lambda with a deduced return type needs the same
    // type from each return.
    return std::uint64_t(0);
  };
  std::uint64_t before = sentOn(vethIndex);
  EXPECT_EQ(ns->exec({"ping", "-c", "2", "-i", "0.2", "-W", "2", "-s", "500", "192.0.2.1"}).exitCode, 0);
  // Two pings with 500 bytes of payload give at least 1000; headers and other traffic only add to
  // that, hence a lower bound.
  EXPECT_GE(sentOn(vethIndex) - before, 2u * 500u);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(NetlinkLayerTest, FlushingNeighboursForgetsLearnedEntriesAndKeepsPermanentOnes) {
  // A learned entry for the peer, one that only went stale, and one set by hand.
  ASSERT_EQ(ns->exec({"ping", "-c", "1", "-W", "2", "192.0.2.1"}).exitCode, 0);
  ASSERT_EQ(ns->ip({"neigh", "add", "192.0.2.20", "lladdr", "02:00:00:00:00:20", "dev", veth, "nud", "stale"}).exitCode, 0);
  ASSERT_EQ(
      ns->ip({"neigh", "add", "192.0.2.21", "lladdr", "02:00:00:00:00:21", "dev", veth, "nud", "permanent"}).exitCode, 0);
  auto listed = [&] { return ns->ip({"-4", "neigh", "show", "dev", veth}).output; };
  ASSERT_NE(listed().find("192.0.2.1 "), std::string::npos) << listed();

  EXPECT_EQ(layer->flushNeighbours(), 0);
  const std::string after = listed();
  EXPECT_EQ(after.find("192.0.2.1 "), std::string::npos) << after;
  EXPECT_EQ(after.find("192.0.2.20 "), std::string::npos) << after;
  EXPECT_NE(after.find("192.0.2.21 lladdr 02:00:00:00:00:21 PERMANENT"), std::string::npos) << after;
  // Nothing left to forget is no failure.
  EXPECT_EQ(layer->flushNeighbours(), 0);
}

}  // namespace
}  // namespace platform
