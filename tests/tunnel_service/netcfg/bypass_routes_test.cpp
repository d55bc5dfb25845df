/*
 * Checks how a NetworkConfigurator keeps host routes to chosen IPv4 targets on a physical link
 * while a tunnel is in use. The tests shape the fake links, addresses and route table, call the
 * configurator, and then check its return values, the resulting table, its own records and the
 * log. Records carry a flag that separates routes it created from routes it found, and the
 * clean-up tests rest on that flag. The fixture already gives eth0 a default route at metric 100,
 * so a test that needs another winner clears that route, outbids it or takes the link down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/tunnel_service/netcfg/fake_netcfg_fixture.h"

namespace tunnelsvc::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

class BypassRoutesTest : public FakeNetcfgTest {
 protected:
  // Has to differ from the fixture's indexes 1, 2 and 10, because addresses and routes are tied to
  // their link by this number.
  static constexpr unsigned kWifi = 3;

  // Adds wlan0 (3, 192.168.2.10/24, default route via 192.168.2.1 with `metric`).
  void addWifi(std::uint32_t metric) {
    net->addLink(kWifi, "wlan0", 1500);
    // The address matters as much as the default route below: a link without an IPv4 address is
    // passed over as a physical path.
    net->putAddress(kWifi, ip(192, 168, 2, 10), 24);
    net->putRoute(route(kWifi, ip(0, 0, 0, 0), 0, ip(192, 168, 2, 1), metric));
  }
};

TEST_F(BypassRoutesTest, LowestRouteMetricChoosesThePhysicalInterface) {
  // Drops the fixture's default route at metric 100, so the contest is just 25 on eth0 against 50
  // on wlan0.
  net->clearRoutes();
  net->putRoute(route(kEth, ip(0, 0, 0, 0), 0, ip(192, 168, 1, 1), 25));
  addWifi(50);
  auto cfg = makeConfigurator();
  InterfaceIndex physical = 0;
  std::uint32_t index = 0;
  ASSERT_TRUE(cfg->findPhysicalInterface(kTunnel, &physical, &index));
  EXPECT_EQ(index, kEth);
  EXPECT_TRUE(log.has("netcfg: physical interface ifIndex=2 metric=25"));

  net->clearRoutes();
  // The wlan0 route goes in first, so a choice by order of insertion would give 3 here instead of
  // 2.
  net->putRoute(route(kWifi, ip(0, 0, 0, 0), 0, ip(192, 168, 2, 1), 50));
  net->putRoute(route(kEth, ip(0, 0, 0, 0), 0, ip(192, 168, 1, 1), 50));
  ASSERT_TRUE(cfg->findPhysicalInterface(kTunnel, &physical, &index));
  EXPECT_EQ(index, kEth);  // equal metric: the link listed first
}

// Every unsuitable link gets a default route with a metric of 0 or 1, so it would win if metrics
// alone decided. What rules it out must be its type, its state, a missing address or being the
// tunnel itself.
TEST_F(BypassRoutesTest, LinksThatCarryNoPhysicalTrafficAreNeverChosen) {
  net->clearRoutes();
  auto addCandidate = [&](unsigned index, const std::string& name, platform::LinkType type, const std::string& kind,
                          bool withAddress) {
    net->addLink(index, name, 1500, type, kind);
    if (withAddress) net->putAddress(index, ip(10, 20, index, 1), 24);
    net->putRoute(route(index, ip(0, 0, 0, 0), 0, ip(0, 0, 0, 0), 1));
  };
  net->putRoute(route(kLo, ip(0, 0, 0, 0), 0, ip(0, 0, 0, 0), 1));
  addCandidate(20, "tun9", platform::LinkType::Tunnel, "tun", true);
  addCandidate(21, "dummy0", platform::LinkType::Virtual, "dummy", true);
  addCandidate(22, "eth7", platform::LinkType::Other, "", true);
  // eth7 has an address and a route like a usable link, so this case depends on its being down.
  net->setOperUp(22, false);
  addCandidate(23, "eth8", platform::LinkType::Other, "", false);  // no IPv4 address
  net->putAddress(kTunnel, ip(10, 8, 0, 2), 32);
  // Metric 0 makes the tunnel the best default route of all. Choosing it would send the bypass
  // into the tunnel it is meant to avoid.
  net->putRoute(route(kTunnel, ip(0, 0, 0, 0), 0, ip(0, 0, 0, 0), 0));
  auto cfg = makeConfigurator();
  InterfaceIndex physical = 0;
  std::uint32_t index = 0;
  // eth0 is up and has its address, but the clear at the top took its default route, so no
  // candidate is left.
  EXPECT_FALSE(cfg->findPhysicalInterface(kTunnel, &physical, &index));

  EXPECT_FALSE(cfg->addBypassRoute("203.0.113.5", kTunnel));
  // The log is compared as a whole: the two failed searches add nothing, and the one line comes
  // from addBypassRoute.
  EXPECT_THAT(log.lines(), ElementsAre("netcfg: no physical interface for bypass 203.0.113.5"));

  // eth0 only needs a route to be a candidate again.
  net->putRoute(route(kEth, ip(0, 0, 0, 0), 0, ip(192, 168, 1, 1), 500));
  // Metric 500 is worse than every other route in the table, so eth0 wins because the others are
  // excluded, not because they rank lower.
  ASSERT_TRUE(cfg->findPhysicalInterface(kTunnel, &physical, &index));
  EXPECT_EQ(index, kEth);
}

TEST_F(BypassRoutesTest, AddInstallsAHostRouteViaTheGateway) {
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->addBypassRoute("203.0.113.5", kTunnel));
  // The bypass is a /32, which beats any shorter prefix on the tunnel whatever the metrics are.
  EXPECT_THAT(net->routes(), Contains(route(kEth, ip(203, 0, 113, 5), 32, ip(192, 168, 1, 1), 0)));
  EXPECT_TRUE(log.has("netcfg: bypass route added for 203.0.113.5 ifIndex=2"));

  // An on-link destination keeps the on-link next hop.
  ASSERT_TRUE(cfg->addBypassRoute("192.168.1.77", kTunnel));
  EXPECT_THAT(net->routes(), Contains(route(kEth, ip(192, 168, 1, 77), 32, ip(0, 0, 0, 0), 0)));
}

// Finding the same route already in the table counts as success, but the record is marked as not
// ours so that clean-up leaves the route alone.
TEST_F(BypassRoutesTest, ABypassThatAlreadyExistsIsRecordedButNotOurs) {
  const auto existing = route(kEth, ip(203, 0, 113, 5), 32, ip(192, 168, 1, 1), 0);
  net->putRoute(existing);
  {
    auto cfg = makeConfigurator();
    ASSERT_TRUE(cfg->addBypassRoute("203.0.113.5", kTunnel));
    EXPECT_TRUE(log.has("netcfg: bypass route added for 203.0.113.5 ifIndex=2"));
    ASSERT_EQ(cfg->installedRoutes().size(), 1u);
    EXPECT_FALSE(cfg->installedRoutes()[0].ours);
  }
  // The configurator has been destroyed at this point, and the route it merely found must have
  // outlived it.
  EXPECT_THAT(net->routes(), Contains(existing));
}

// Targets must be IPv4 literals: a host name and an IPv6 address are both refused, with different
// log texts for add and refresh.
TEST_F(BypassRoutesTest, BadTargetsAndFailures) {
  auto cfg = makeConfigurator();
  EXPECT_FALSE(cfg->addBypassRoute("manager.example", kTunnel));
  EXPECT_TRUE(log.has("netcfg: bad bypass ip manager.example"));
  EXPECT_FALSE(cfg->refreshBypassRoute("fd00::1", kTunnel));
  EXPECT_TRUE(log.has("netcfg: bad bypass ip on refresh fd00::1"));

  // EPERM is 1 on Linux, which gives the err=1 in the expected line.
  net->failOperation("addRoute", EPERM);
  EXPECT_FALSE(cfg->addBypassRoute("203.0.113.5", kTunnel));
  EXPECT_THAT(log.lines(), Contains("netcfg: bypass CreateIpForwardEntry2 err=1: adding route 203.0.113.5/32 via "
                                    "192.168.1.1 on link 2 failed: Operation not permitted"));
  // A route that was never installed must leave no record, or a later teardown would try to delete
  // something that is not there.
  EXPECT_TRUE(cfg->installedRoutes().empty());
}

TEST_F(BypassRoutesTest, RefreshAfterRoamingMovesTheRouteAndDeletesTheOldOne) {
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", kTunnel));
  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", kTunnel));  // same interface twice: one record
  ASSERT_EQ(cfg->installedRoutes().size(), 1u);
  // The second refresh met the route that the first one had made. It must not take that for a
  // foreign route and flip the flag, or teardown would leave the route behind.
  EXPECT_TRUE(cfg->installedRoutes()[0].ours);

  // Ethernet unplugged, Wi-Fi now carries the default route.
  addWifi(600);
  // wlan0's metric 600 loses to eth0's 100, so the path moves only once eth0 is down.
  net->setOperUp(kEth, false);
  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", kTunnel));
  EXPECT_THAT(net->routes(), Contains(route(kWifi, ip(203, 0, 113, 5), 32, ip(192, 168, 2, 1), 0)));
  EXPECT_THAT(net->routes(), Not(Contains(route(kEth, ip(203, 0, 113, 5), 32, ip(192, 168, 1, 1), 0))));
  ASSERT_EQ(cfg->installedRoutes().size(), 1u);
  EXPECT_EQ(cfg->installedRoutes()[0].row.ifIndex, kWifi);

  // No physical path at all: the last bypass stays.
  net->setOperUp(kWifi, false);
  log.clear();
  // False means that no new path was found, not that the bypass is gone: the route and its log
  // line below show that the old one is kept.
  EXPECT_FALSE(cfg->refreshBypassRoute("203.0.113.5", kTunnel));
  EXPECT_TRUE(log.has("netcfg: keep existing bypass for 203.0.113.5"));
  EXPECT_THAT(net->routes(), Contains(route(kWifi, ip(203, 0, 113, 5), 32, ip(192, 168, 2, 1), 0)));
}

// The interface index stays 2 throughout, so comparing interfaces would miss this change. The next
// hop has to be compared as well.
TEST_F(BypassRoutesTest, RefreshAfterAGatewayChangeOnTheSameInterfaceDropsTheOldRoute) {
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", kTunnel));
  net->clearRoutes();
  net->putRoute(route(kEth, ip(0, 0, 0, 0), 0, ip(192, 168, 1, 254), 100));
  // clearRoutes also wiped the bypass. Putting it back makes the table agree with the
  // configurator's record again, so the refresh has an old route to delete.
  net->putRoute(route(kEth, ip(203, 0, 113, 5), 32, ip(192, 168, 1, 1), 0));  // ours, still there
  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", kTunnel));
  EXPECT_THAT(net->routes(), Contains(route(kEth, ip(203, 0, 113, 5), 32, ip(192, 168, 1, 254), 0)));
  EXPECT_THAT(net->routes(), Not(Contains(route(kEth, ip(203, 0, 113, 5), 32, ip(192, 168, 1, 1), 0))));
  ASSERT_EQ(cfg->installedRoutes().size(), 1u);
  EXPECT_EQ(cfg->installedRoutes()[0].row.nextHop, ip(192, 168, 1, 254));
  cfg->teardown();
  // Teardown removes the route through .254, which it can do only if the refresh updated the
  // recorded next hop.
  EXPECT_THAT(net->routes(), Not(Contains(route(kEth, ip(203, 0, 113, 5), 32, ip(192, 168, 1, 254), 0))));
}

TEST_F(BypassRoutesTest, RefreshNeverDeletesABypassItDidNotCreate) {
  const auto users = route(kEth, ip(203, 0, 113, 5), 32, ip(192, 168, 1, 1), 0);
  net->putRoute(users);
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->addBypassRoute("203.0.113.5", kTunnel));
  addWifi(600);
  net->setOperUp(kEth, false);
  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", kTunnel));
  // The fake keeps routes on a link that is down, so the user's route would be missing here only
  // if the refresh had deleted it.
  EXPECT_THAT(net->routes(), Contains(users));
  // The record of the found route is replaced by the wlan0 one, not kept beside it.
  ASSERT_EQ(cfg->installedRoutes().size(), 1u);
  EXPECT_EQ(cfg->installedRoutes()[0].row.ifIndex, kWifi);
}

TEST_F(BypassRoutesTest, InPlaceOnlyWhileTheSystemHoldsTheRouteOfTheCurrentPath) {
  const auto ethBypass = route(kEth, ip(203, 0, 113, 5), 32, ip(192, 168, 1, 1), 0);
  auto cfg = makeConfigurator();
  EXPECT_FALSE(cfg->bypassRouteInPlace("203.0.113.5", kTunnel));
  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", kTunnel));
  net->clearCalls();
  EXPECT_TRUE(cfg->bypassRouteInPlace("203.0.113.5", kTunnel));
  EXPECT_THAT(net->calls(), IsEmpty());  // reads only

  // The link went down and up: the system dropped the route, the record still has it.
  net->clearRoutes();
  // With the default route back there is a physical path again, so the missing /32 is the sole
  // reason for the false below. An answer taken from the record would be true.
  net->putRoute(route(kEth, ip(0, 0, 0, 0), 0, ip(192, 168, 1, 1), 100));
  EXPECT_FALSE(cfg->bypassRouteInPlace("203.0.113.5", kTunnel));
  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", kTunnel));
  EXPECT_THAT(net->routes(), Contains(ethBypass));
  EXPECT_TRUE(cfg->bypassRouteInPlace("203.0.113.5", kTunnel));

  // A new gateway: the route through the old one no longer counts.
  net->putRoute(route(kEth, ip(0, 0, 0, 0), 0, ip(192, 168, 1, 254), 50));
  // Metric 50 beats 100, so the current path goes through .254, while the /32 in the table still
  // points at .1.
  EXPECT_FALSE(cfg->bypassRouteInPlace("203.0.113.5", kTunnel));
  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", kTunnel));
  EXPECT_TRUE(cfg->bypassRouteInPlace("203.0.113.5", kTunnel));

  // No physical path, or no address: never in place.
  net->setOperUp(kEth, false);
  EXPECT_FALSE(cfg->bypassRouteInPlace("203.0.113.5", kTunnel));
  EXPECT_FALSE(cfg->bypassRouteInPlace("vpn.example", kTunnel));
}

TEST_F(BypassRoutesTest, NoPathDropOutlivesBypassAndReapplyAndGoesWithTeardown) {
  // The metric is the highest 32-bit value. A bypass to the same /32 has metric 0 and wins while
  // it exists, and the drop decides once it is gone.
  const platform::RouteRow drop = route(0, ip(203, 0, 113, 5), 32, ip(0, 0, 0, 0), 0xFFFFFFFF);
  const platform::RouteRow foreign = route(0, ip(203, 0, 113, 6), 32, ip(0, 0, 0, 0), 0xFFFFFFFF);
  ASSERT_EQ(net->addUnreachableRoute(foreign), 0);  // someone else's
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->addNoPathDrop("203.0.113.5"));
  ASSERT_TRUE(cfg->addNoPathDrop("203.0.113.5"));  // again: one record
  ASSERT_TRUE(cfg->addNoPathDrop("203.0.113.6"));
  EXPECT_TRUE(log.has("netcfg: no-path drop added for 203.0.113.5"));
  // Three successful calls leave one new route: the repeat for .5 and the call for .6 find theirs
  // already present.
  EXPECT_THAT(net->unreachableRoutes(), ElementsAre(foreign, drop));
  ASSERT_EQ(cfg->noPathDrops().size(), 2u);
  EXPECT_TRUE(cfg->noPathDrops()[0].ours);
  EXPECT_FALSE(cfg->noPathDrops()[1].ours);

  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", kTunnel));
  ASSERT_TRUE(cfg->apply(kTunnel, settings()));
  ASSERT_TRUE(cfg->reapply(kTunnel, settings()));
  // The drop has to stay through refresh, apply and reapply, because it covers the moments when
  // the bypass is missing.
  EXPECT_THAT(net->unreachableRoutes(), ElementsAre(foreign, drop));

  cfg->teardown();
  EXPECT_THAT(net->unreachableRoutes(), ElementsAre(foreign));
  EXPECT_TRUE(cfg->noPathDrops().empty());

  ASSERT_TRUE(cfg->addNoPathDrop("203.0.113.5"));
  cfg->removeNoPathDrop("203.0.113.5");
  // Teardown emptied the records, so the configurator no longer knows .6 and must not touch the
  // foreign route.
  cfg->removeNoPathDrop("203.0.113.6");  // not recorded: nothing happens
  EXPECT_THAT(net->unreachableRoutes(), ElementsAre(foreign));

  EXPECT_FALSE(cfg->addNoPathDrop("vpn.example"));
  EXPECT_TRUE(log.has("netcfg: bad bypass ip vpn.example"));
  net->failOperation("addUnreachableRoute", EPERM);
  EXPECT_FALSE(cfg->addNoPathDrop("203.0.113.5"));
  EXPECT_TRUE(log.has("netcfg: no-path drop for 203.0.113.5 err=1"));
  EXPECT_TRUE(cfg->noPathDrops().empty());
}

TEST_F(BypassRoutesTest, RoutingLoopWarnings) {
  // Full tunnel: two /1 routes on the tunnel.
  auto cfg = makeConfigurator();
  // Together the two /1 routes cover every IPv4 address, and they beat a /0 default route by
  // prefix length whatever its metric.
  net->putRoute(route(kTunnel, ip(0, 0, 0, 0), 1, ip(0, 0, 0, 0), 5));
  net->putRoute(route(kTunnel, ip(128, 0, 0, 0), 1, ip(0, 0, 0, 0), 5));
  ASSERT_TRUE(cfg->addBypassRoute("203.0.113.5", kTunnel));
  log.clear();

  cfg->warnRoutingLoops({"203.0.113.5", "198.51.100.7", "not-an-ip"}, kTunnel);
  EXPECT_THAT(log.lines(), ElementsAre("netcfg: warning: 198.51.100.7 is routed INTO the tunnel (prefix /1) — "
                                       "self-loop for the endpoint, control-plane deadlock for the manager"));

  log.clear();
  net->setForwarding(kEth, true);
  // The route of this target is right, so the warning comes from the forwarding setting of the
  // link that carries it.
  cfg->warnRoutingLoops({"203.0.113.5"}, kTunnel);
  EXPECT_THAT(log.lines(), ElementsAre("netcfg: warning: the physical interface carrying 203.0.113.5 has "
                                       "Forwarding/WeakHostSend enabled, which can cause routing loops"));

  log.clear();
  net->clearRoutes();
  cfg->warnRoutingLoops({"203.0.113.5"}, kTunnel);
  EXPECT_THAT(log.lines(), ElementsAre("netcfg: warning: no route at all for bypass target 203.0.113.5"));

  // Nothing to look at, or nowhere to say it.
  log.clear();
  cfg->warnRoutingLoops({}, kTunnel);
  NetworkConfigurator silent(LogSink{}, backends());
  silent.warnRoutingLoops({"203.0.113.5"}, kTunnel);
  EXPECT_THAT(log.lines(), IsEmpty());
  cfg->teardown();
}

}  // namespace
}  // namespace tunnelsvc::test
