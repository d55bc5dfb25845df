/*
 * Runs NetworkConfigurator against a fake network layer, a resolver backend and a recording log
 * sink, and checks what apply, reapply and teardown leave behind in each. A test arranges the
 * fakes and the settings, calls the configurator, then compares the resulting state with exact log
 * lines, so rewording a message breaks tests here. The fixture's net, dns and log live through a
 * whole test, which is why clearCalls and log.clear stand between two phases. Failures are
 * injected by operation name and errno, and the errno must come back as the err= number in the
 * log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "platform/resolv_conf/resolv_conf_backend.h"
#include "tests/tunnel_service/netcfg/fake_netcfg_fixture.h"

namespace tunnelsvc::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

using NetworkConfiguratorTest = FakeNetcfgTest;

TEST_F(NetworkConfiguratorTest, ApplyGivesAddressMtuRoutesDnsAndRule) {
  net->setAdminUp(kTunnel, false);  // a new TUN device starts down
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->apply(kTunnel, settings()));
  EXPECT_TRUE(net->adminUp(kTunnel));

  EXPECT_THAT(net->addresses(), ::testing::Contains(platform::AddressRow{kTunnel, ip(10, 8, 0, 2), 32}));
  // The link takes the configured 1420, while IPv6 has a setting of its own at 1280, the smallest
  // MTU that IPv6 permits on a link.
  EXPECT_EQ(net->linkMtu(kTunnel), 1420u);
  EXPECT_EQ(net->ipv6Mtu(kTunnel), 1280u);
  EXPECT_THAT(routesOn(kTunnel), ElementsAre(route(kTunnel, ip(10, 8, 0, 1), 32, ip(0, 0, 0, 0), 5),
                                             route(kTunnel, ip(10, 8, 0, 0), 24, ip(0, 0, 0, 0), 5),
                                             route(kTunnel, ip(172, 16, 0, 0), 12, ip(0, 0, 0, 0), 5),
                                             route(kTunnel, ip(10, 8, 0, 53), 32, ip(0, 0, 0, 0), 5)));
  auto link = dns->link(kTunnel);
  EXPECT_THAT(link.servers, ElementsAre(ip(10, 8, 0, 53)));
  // To systemd-resolved, "~." is the root routing domain: it matches every name, so lookups prefer
  // this link's servers over those of links without it.
  EXPECT_THAT(link.domains, ElementsAre(platform::LinkDomain{"~.", true}));
  EXPECT_EQ(link.defaultRoute, std::optional<bool>(true));
  EXPECT_EQ(dns->record(), (platform::RuleLink{kTunnel, "orbtun0"}));
  EXPECT_TRUE(cfg->dnsApplied());
  EXPECT_TRUE(cfg->dnsRuleInstalled());

  // No further line is allowed, so a new message on the success path has to be added here.
  // routes=4 counts the two host routes along with the two configured networks.
  EXPECT_THAT(log.lines(),
              ElementsAre(
                  "netcfg: nrpt catch-all -> 10.8.0.53 (routing domain ~. and DNS default route on link orbtun0)",
                  "netcfg: dns backend fake resolver", "netcfg: applied ip=10.8.0.2 routes=4 dns=1 mtu=1420"));
}

// Without systemd-resolved the rule is the tunnel's servers in the resolver file,
// and the log says that, not what the resolver would have been told.
TEST_F(NetworkConfiguratorTest, TheRuleOnTheResolverFileIsLoggedAsWhatItIs) {
  // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/orbelan-netcfg-dns-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string file = dir + "/resolv.conf";
  // The temporary stream closes at the end of the statement, so the old content is on disk before
  // the backend gets to see the file.
  std::ofstream(file) << "nameserver 192.168.1.1\n";
  auto fileDns = platform::makeResolvConfBackend(file, dir + "/saved", dir + "/rule");
  {
    // The inner scope finishes the configurator before remove_all, because teardown still works
    // with the files in this directory.
    NetworkConfigurator cfg(log.sink(), NetcfgBackends{net, fileDns});
    ASSERT_TRUE(cfg.apply(kTunnel, settings()));
    std::ifstream in(file);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(written, HasSubstr("nameserver 10.8.0.53\n"));
    EXPECT_THAT(written, Not(HasSubstr("192.168.1.1")));
    EXPECT_THAT(log.lines(), Contains("netcfg: nrpt catch-all -> 10.8.0.53 (the only name servers in " + file +
                                      " while link orbtun0 is up)"));
    for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("routing domain")));
    cfg.teardown();
  }
  std::filesystem::remove_all(dir);
}

TEST_F(NetworkConfiguratorTest, AutomaticMtuFollowsThePhysicalDefaultRoute) {
  struct Case {
    unsigned physicalMtu;
    bool defaultRoute;
    std::uint32_t expected;
    const char* line;
  };
  // The automatic value is the physical MTU less 80, but at least 576: 1500 gives 1420, while 600
  // would give 520 and is raised. A physical MTU of 80 leaves 0, which must be raised too and not
  // be taken for a missing route. Without a default route, apply settles on 1280.
  const Case cases[] = {
      {1500, true, 1420, "netcfg: auto mtu = 1420"},
      {600, true, 576, "netcfg: auto mtu = 576"},
      {80, true, 576, "netcfg: auto mtu = 576"},
      {1500, false, 1280, "netcfg: auto mtu = 1280 (no default route, fell back)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case gets its own network and log, so a route or line left by one case can't satisfy
    // the next. Only dns is shared, and the configurator using it is destroyed at the end of each
    // round.
    auto localNet = std::make_shared<testsupport::FakeNetLayer>();
    localNet->addLink(kEth, "eth0", c.physicalMtu);
    localNet->putAddress(kEth, ip(192, 168, 1, 10), 24);
    if (c.defaultRoute) localNet->putRoute(route(kEth, ip(0, 0, 0, 0), 0, ip(192, 168, 1, 1), 100));
    localNet->addLink(kTunnel, "orbtun0", 1500, platform::LinkType::Tunnel, "tun");
    testsupport::RecordingLogSink localLog;
    NetworkConfigurator cfg(localLog.sink(), NetcfgBackends{localNet, dns});
    auto s = settings();
    // 0 asks for the automatic MTU; the fixture's settings carry a fixed 1420, which would hide
    // the calculation.
    s.mtu = 0;
    ASSERT_TRUE(cfg.apply(kTunnel, s));
    EXPECT_EQ(localNet->linkMtu(kTunnel), c.expected);
    EXPECT_TRUE(localLog.has(c.line));
    // automaticMtu itself answers 0 when there is no default route and leaves the 1280 to apply,
    // so a caller has to check for 0 before using the result as an MTU.
    EXPECT_EQ(NetworkConfigurator::automaticMtu(kTunnel, *localNet), c.defaultRoute ? c.expected : 0u);
  }
}

TEST_F(NetworkConfiguratorTest, AutomaticMtuPicksLowestMetricAndSkipsTunnelAndDownLinks) {
  // Drops the fixture's default route, so the rows below are the whole table and their order
  // decides the tie.
  net->clearRoutes();
  net->addLink(3, "wlan0", 1400);
  net->addLink(4, "eth1", 9000);
  net->setOperUp(4, false);
  net->putRoute(route(kTunnel, ip(0, 0, 0, 0), 0, ip(0, 0, 0, 0), 0));  // the tunnel's own
  net->putRoute(route(4, ip(0, 0, 0, 0), 0, ip(10, 1, 1, 1), 1));       // down
  net->putRoute(route(kEth, ip(0, 0, 0, 0), 0, ip(192, 168, 1, 1), 50));
  net->putRoute(route(3, ip(0, 0, 0, 0), 0, ip(192, 168, 2, 1), 50));  // equal: first listed wins
  // eth0's 1500 gives the 1420. wlan0 would give 1320, and eth1, which has the lower metric 1,
  // would give 8920, so the number shows which of the three was chosen.
  EXPECT_EQ(NetworkConfigurator::automaticMtu(kTunnel, *net), 1420u);

  net->failOperation("listRoutes", EIO);  // unreadable table counts as no route
  EXPECT_EQ(NetworkConfigurator::automaticMtu(kTunnel, *net), 0u);
}

TEST_F(NetworkConfiguratorTest, WaitsForTheInterfaceAndReportsOtherErrors) {
  // An interface that isn't there yet is waited for, and the log tells how long that took. The
  // time varies from run to run, hence the pattern in place of a fixed line.
  net->hideInterfaceFor(kTunnel, 3);
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->apply(kTunnel, settings()));
  // Has to be an ASSERT: without a matching line, the [0] below would read past the end of an
  // empty list.
  ASSERT_EQ(log.count("netcfg: ip interface appeared after "), 1u);
  EXPECT_TRUE(std::regex_match(log.startingWith("netcfg: ip interface appeared after ")[0],
                               std::regex("netcfg: ip interface appeared after [0-9]+ms")));

  log.clear();
  // EPERM is not "not there yet", so waiting can't help: apply gives up with this one line.
  net->failOperation("getIpv4Interface", EPERM);
  auto other = makeConfigurator();
  EXPECT_FALSE(other->apply(kTunnel, settings()));
  EXPECT_THAT(log.lines(), ElementsAre(
      "netcfg: GetIpInterfaceEntry(wait) err=1: reading link 10 over rtnetlink failed: "
      "Operation not permitted"));
}

TEST_F(NetworkConfiguratorTest, StaleClientAddressOnADownServiceTunnelIsRemoved) {
  // Link 11 is a tunnel device that is down and holds the very address apply is about to assign.
  // The next test puts the same address on eth1, where it stays even though that link is down as
  // well.
  net->addLink(11, "orbtun1", 1500, platform::LinkType::Tunnel, "tun");
  net->setOperUp(11, false);
  net->putAddress(11, ip(10, 8, 0, 2), 32);
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->apply(kTunnel, settings()));
  EXPECT_TRUE(log.has("netcfg: removed stale address from a disconnected interface, ifIndex=11"));
  for (const auto& a : net->addresses()) EXPECT_NE(a.ifIndex, 11u);
  EXPECT_THAT(net->addresses(), ::testing::Contains(platform::AddressRow{kTunnel, ip(10, 8, 0, 2), 32}));
}

TEST_F(NetworkConfiguratorTest, ClientAddressOnAUsersAdapterIsNeverTouched) {
  // Down: left alone, the tunnel still gets the address.
  net->addLink(3, "eth1", 1500);
  net->setOperUp(3, false);
  net->putAddress(3, ip(10, 8, 0, 2), 32);
  {
    // The block destroys this configurator before the second half, which takes its address and
    // routes off the tunnel again. The second apply then starts from a tunnel without them.
    auto cfg = makeConfigurator();
    EXPECT_TRUE(cfg->apply(kTunnel, settings()));
  }
  EXPECT_THAT(net->addresses(), ::testing::Contains(platform::AddressRow{3, ip(10, 8, 0, 2), 32}));

  // Up: the address would be taken from the tunnel, so apply fails and creates nothing.
  net->setOperUp(3, true);
  // Done after the first configurator is gone, so that its clean-up calls don't spoil the IsEmpty
  // check below.
  net->clearCalls();
  log.clear();
  auto cfg = makeConfigurator();
  EXPECT_FALSE(cfg->apply(kTunnel, settings()));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], HasSubstr("fail"));
  EXPECT_THAT(log.lines()[0], HasSubstr("ifIndex=3"));
  EXPECT_THAT(net->calls(), IsEmpty());
  EXPECT_THAT(net->addresses(), ::testing::Contains(platform::AddressRow{3, ip(10, 8, 0, 2), 32}));
}

TEST_F(NetworkConfiguratorTest, AddressAndRoutesAlreadyPresentAreKeptAtTeardown) {
  // Both rows match what apply would create, the route's metric 5 included, so apply finds them in
  // place and has to treat that as success.
  net->putAddress(kTunnel, ip(10, 8, 0, 2), 32);
  net->putRoute(route(kTunnel, ip(172, 16, 0, 0), 12, ip(0, 0, 0, 0), 5));
  const auto addressesBefore = net->addresses();
  const auto routesBefore = net->routes();

  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->apply(kTunnel, settings()));
  ASSERT_EQ(cfg->installedAddresses().size(), 1u);
  EXPECT_FALSE(cfg->installedAddresses()[0].ours);
  EXPECT_EQ(cfg->installedRoutes().size(), 4u);  // recorded, present or not
  cfg->teardown();

  EXPECT_EQ(net->addresses(), addressesBefore);
  EXPECT_EQ(net->routes(), routesBefore);
  EXPECT_TRUE(dns->link(kTunnel).empty());
  EXPECT_EQ(dns->record(), std::nullopt);
}

TEST_F(NetworkConfiguratorTest, RoutesDisabledInstallsNoRouteAtAll) {
  auto s = settings();
  s.routesEnabled = false;
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->apply(kTunnel, s));
  EXPECT_THAT(routesOn(kTunnel), IsEmpty());
  EXPECT_TRUE(log.has("netcfg: applied ip=10.8.0.2 routes=off dns=1 mtu=1420"));
}

TEST_F(NetworkConfiguratorTest, EachHostRouteIsAddedOnce) {
  auto s = settings();
  s.routes.clear();
  s.dnsServers = {"10.8.0.1", "10.8.0.53", "10.8.0.53"};
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->apply(kTunnel, s));
  EXPECT_THAT(routesOn(kTunnel), ElementsAre(route(kTunnel, ip(10, 8, 0, 1), 32, ip(0, 0, 0, 0), 5),
                                             route(kTunnel, ip(10, 8, 0, 53), 32, ip(0, 0, 0, 0), 5)));
  EXPECT_TRUE(log.has("netcfg: applied ip=10.8.0.2 routes=2 dns=3 mtu=1420"));
}

TEST_F(NetworkConfiguratorTest, FailingStepsEndApplyWithTheirLine) {
  struct Case {
    const char* name;
    // Breaks one thing in the case's own fakes or settings and leaves the rest valid, so the
    // expected line can be put down to that one step.
    std::function<void(testsupport::FakeNetLayer&, testsupport::FakeDnsBackend&, NetworkSettings&)> arrange;
    const char* line;
  };
  const Case cases[] = {
      {"bad client ip", [](auto&, auto&, NetworkSettings& s) { s.clientIp = "10.8.0"; },
       "netcfg: bad client ip 10.8.0"},
      {"address error", [](auto& n, auto&, auto&) { n.failOperation("addAddress", EPERM); },
       "netcfg: CreateUnicastIpAddressEntry err=1: adding address 10.8.0.2/32 to link 10 failed: Operation not "
       "permitted"},
      {"mtu write", [](auto& n, auto&, auto&) { n.failOperation("setMtu", EINVAL); },
       "netcfg: SetIpInterfaceEntry(v4) err=22: setting MTU 1420 and bringing link 10 up failed: Invalid argument"},
      {"bad route", [](auto&, auto&, NetworkSettings& s) { s.routes.push_back({"10.0.0.x", 8}); },
       "netcfg: bad route network 10.0.0.x"},
      {"route error", [](auto& n, auto&, auto&) { n.failOperation("addRoute", ENETUNREACH); },
       "netcfg: CreateIpForwardEntry2 10.8.0.1/32 err=101: adding route 10.8.0.1/32 on link 10 metric 5 failed: "
       "Network is unreachable"},
      {"dns error", [](auto&, auto& d, auto&) { d.failMethod("SetLinkDNS", ECONNREFUSED); },
       "netcfg: SetInterfaceDnsSettings err=111: setting the DNS servers of link 10 through fake resolver failed: "
       "Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto localNet = std::make_shared<testsupport::FakeNetLayer>();
    // No physical link is needed, as the settings fix the MTU at 1420. The fake also starts
    // without any address or route, which lets the checks at the end demand empty lists.
    localNet->addLink(kTunnel, "orbtun0", 1500, platform::LinkType::Tunnel, "tun");
    auto localDns = std::make_shared<testsupport::FakeDnsBackend>();
    auto s = settings();
    c.arrange(*localNet, *localDns, s);
    testsupport::RecordingLogSink localLog;
    {
      // The block runs the destructor before those checks, because a false return from apply
      // doesn't by itself promise that the earlier steps are undone.
      NetworkConfigurator cfg(localLog.sink(), NetcfgBackends{localNet, localDns});
      EXPECT_FALSE(cfg.apply(kTunnel, s));
      EXPECT_TRUE(localLog.has(c.line)) << ::testing::PrintToString(localLog.lines());
      EXPECT_EQ(localLog.count("netcfg: applied"), 0u);
    }
    // Whatever was made before the failure went with the destructor.
    EXPECT_THAT(localNet->addresses(), IsEmpty());
    EXPECT_THAT(localNet->routes(), IsEmpty());
  }
}

TEST_F(NetworkConfiguratorTest, Ipv6ProblemsAreNotFatal) {
  // Reading fails here with EAFNOSUPPORT, 97. The tunnel is still usable over IPv4, so apply logs
  // the error and succeeds, unlike the "mtu write" case above, where the IPv4 setting fails and
  // ends it.
  net->setIpv6(kTunnel, false);
  auto cfg = makeConfigurator();
  EXPECT_TRUE(cfg->apply(kTunnel, settings()));
  EXPECT_THAT(log.lines(), Contains(
      "netcfg: GetIpInterfaceEntry(v6) (non-fatal) err=97: reading the IPv6 state of link 10 "
      "failed: Address family not supported by protocol"));

  // IPv6 is back on so that the read works and the injected write error is the one that gets
  // logged.
  net->setIpv6(kTunnel, true);
  net->failOperation("setIpv6Interface", EINVAL);
  log.clear();
  EXPECT_TRUE(cfg->reapply(kTunnel, settings()));
  EXPECT_THAT(log.lines(), Contains(
      "netcfg: SetIpInterfaceEntry(v6) (non-fatal) err=22: setting the IPv6 MTU of link 10 "
      "to 1280 failed: Invalid argument"));
}

TEST_F(NetworkConfiguratorTest, ReapplyKeepsBypassRoutesAndLogsTheGap) {
  auto cfg = makeConfigurator();
  // The row expected below shows where this goes: out through eth0 to the gateway 192.168.1.1. As
  // a /32 it wins over every shorter tunnel prefix, so traffic to that host stays outside the
  // tunnel.
  ASSERT_TRUE(cfg->addBypassRoute("203.0.113.5", kTunnel));
  ASSERT_TRUE(cfg->apply(kTunnel, settings()));
  net->clearCalls();
  log.clear();

  auto s = settings();
  s.routes = {{"10.9.0.0", 16}};
  ASSERT_TRUE(cfg->reapply(kTunnel, s));

  EXPECT_THAT(routesOn(kEth), ::testing::Contains(route(kEth, ip(203, 0, 113, 5), 32, ip(192, 168, 1, 1), 0)));
  EXPECT_THAT(routesOn(kTunnel), ElementsAre(route(kTunnel, ip(10, 8, 0, 1), 32, ip(0, 0, 0, 0), 5),
                                             route(kTunnel, ip(10, 9, 0, 0), 16, ip(0, 0, 0, 0), 5),
                                             route(kTunnel, ip(10, 8, 0, 53), 32, ip(0, 0, 0, 0), 5)));
  // The end state wouldn't reveal a bypass route that was deleted and added again, so the calls
  // are searched for it. The trailing space in "if=10 " keeps an index such as 100 from matching.
  for (const auto& call : net->calls())
    if (call.rfind("deleteRoute", 0) == 0) EXPECT_THAT(call, HasSubstr("if=10 "));
  ASSERT_EQ(log.count("netcfg: reapply "), 1u);
  EXPECT_TRUE(std::regex_match(log.startingWith("netcfg: reapply ")[0],
                               std::regex("netcfg: reapply ok, route gap [0-9]+ms")));
  EXPECT_TRUE(log.has("netcfg: applied ip=10.8.0.2 routes=4 dns=1 mtu=1420"));  // 3 tunnel + 1 bypass

  // A failed reapply reports the gap as well, and does so as its last line, after that of the
  // failing step.
  net->failOperation("addRoute", EPERM);
  log.clear();
  EXPECT_FALSE(cfg->reapply(kTunnel, s));
  EXPECT_TRUE(std::regex_match(log.lines().back(), std::regex("netcfg: reapply FAILED, route gap [0-9]+ms")));
}

TEST_F(NetworkConfiguratorTest, TeardownRemovesEverythingOnceAndTheSecondCallIsSilent) {
  // Taken before addBypassRoute, so equality after teardown requires the bypass route to be gone
  // too; reapply keeps it, teardown doesn't.
  const auto addressesBefore = net->addresses();
  const auto routesBefore = net->routes();
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->addBypassRoute("203.0.113.5", kTunnel));
  ASSERT_TRUE(cfg->apply(kTunnel, settings()));
  cfg->teardown();
  EXPECT_EQ(net->addresses(), addressesBefore);
  EXPECT_EQ(net->routes(), routesBefore);
  EXPECT_TRUE(dns->link(kTunnel).empty());
  EXPECT_FALSE(cfg->dnsApplied());
  EXPECT_FALSE(cfg->dnsRuleInstalled());

  // The first call has emptied the configurator's records, so the second finds nothing to undo and
  // must make no recorded call on either fake.
  net->clearCalls();
  dns->clearCalls();
  log.clear();
  cfg->teardown();
  EXPECT_THAT(net->calls(), IsEmpty());
  EXPECT_THAT(dns->calls(), IsEmpty());
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(NetworkConfiguratorTest, TeardownLogsFailedDeletionsAndCarriesOn) {
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->apply(kTunnel, settings()));
  net->failOperation("deleteRoute", EPERM);
  net->failOperation("deleteAddress", EBUSY);
  log.clear();
  cfg->teardown();
  // Four lines for four routes: a route that can't be deleted doesn't stop the loop, and the
  // address and the resolver still get their turn.
  EXPECT_EQ(log.count("netcfg: DeleteIpForwardEntry2 err=1: deleting route "), 4u);
  EXPECT_THAT(log.lines(), Contains(
      "netcfg: DeleteUnicastIpAddressEntry err=16: deleting address 10.8.0.2/32 from link "
      "10 failed: Device or resource busy"));
  // Records are dropped even when the deletion failed, so a later teardown has no route left to
  // try again.
  EXPECT_TRUE(cfg->installedRoutes().empty());
  EXPECT_TRUE(dns->link(kTunnel).empty());  // the resolver side still went
}

TEST_F(NetworkConfiguratorTest, RowsGoneBeforeTeardownAreSilent) {
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->apply(kTunnel, settings()));
  // With the link gone its rows are gone as well, and a deletion that finds nothing counts as
  // done. Errors such as EPERM and EBUSY in the test above are logged instead.
  net->removeLink(kTunnel);  // the adapter went first
  dns->forgetLink(kTunnel);
  log.clear();
  cfg->teardown();
  EXPECT_THAT(log.lines(), IsEmpty());
  // The rule's record is kept apart from the link's own settings and has to be cleared even though
  // the resolver no longer knows the link.
  EXPECT_EQ(dns->record(), std::nullopt);
}

}  // namespace
}  // namespace tunnelsvc::test
