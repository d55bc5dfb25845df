/*
 * Checks the rule that sends all DNS names to the tunnel's servers: a catch-all routing domain
 * plus the DNS default route on the tunnel link. A saved record of the link's index and name goes
 * with the rule. It is dropped when the rule is removed, and if removal fails it stays so that
 * removeStaleDnsRoutingRule can finish the work at the next start. The tests read the fake
 * resolver's calls, link state and record together with the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/tunnel_service/netcfg/fake_netcfg_fixture.h"

namespace tunnelsvc::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using DnsRoutingRuleTest = FakeNetcfgTest;

TEST_F(DnsRoutingRuleTest, ServersAreJoinedWithoutSpaces) {
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->installDnsRoutingRule(kTunnel, {"10.0.0.1", "10.0.0.2"}));
  EXPECT_TRUE(log.has(
      "netcfg: nrpt catch-all -> 10.0.0.1;10.0.0.2 (routing domain ~. and DNS default route on link orbtun0)"));
  // 10 is kTunnel. The domain is set before the default route, so a failure of the second call
  // leaves a half-made rule to undo.
  EXPECT_THAT(dns->calls(), ElementsAre("SetLinkDomains 10 ~.(routing)", "SetLinkDefaultRoute 10 true"));

  log.clear();
  ASSERT_TRUE(cfg->installDnsRoutingRule(kTunnel, {"10.0.0.9"}));
  EXPECT_THAT(log.lines(),
              ElementsAre(
                  "netcfg: nrpt catch-all -> 10.0.0.9 (routing domain ~. and DNS default route on link orbtun0)",
                  "netcfg: dns backend fake resolver"));
}

TEST_F(DnsRoutingRuleTest, EmptyServerListRemovesTheRuleOnlyWhenOneWasSet) {
  auto cfg = makeConfigurator();
  // No rule was set yet, so an empty list is a success that reaches neither the resolver nor the
  // log.
  ASSERT_TRUE(cfg->installDnsRoutingRule(kTunnel, {}));
  EXPECT_THAT(dns->calls(), IsEmpty());
  EXPECT_THAT(log.lines(), IsEmpty());

  ASSERT_TRUE(cfg->apply(kTunnel, settings()));
  dns->clearCalls();
  auto s = settings();
  s.dnsServers.clear();
  ASSERT_TRUE(cfg->reapply(kTunnel, s));
  // Only the rule goes: the link keeps the name servers it had.
  EXPECT_THAT(dns->calls(), ElementsAre("SetLinkDomains 10", "SetLinkDefaultRoute 10 false"));
  EXPECT_EQ(dns->link(kTunnel).servers.size(), settings().dnsServers.size());
  EXPECT_TRUE(dns->link(kTunnel).domains.empty());
  EXPECT_EQ(dns->link(kTunnel).defaultRoute, std::optional<bool>(false));
  EXPECT_FALSE(cfg->dnsRuleInstalled());
  EXPECT_EQ(dns->record(), std::nullopt);
  // routes=3 is the two configured routes plus a host route for the service address. The DNS
  // server's host route is absent because the list is empty.
  EXPECT_TRUE(log.has("netcfg: applied ip=10.8.0.2 routes=3 dns=0 mtu=1420"));
}

TEST_F(DnsRoutingRuleTest, RuleFailuresWarnButTheTunnelStillComesUp) {
  {
    // EACCES is 13 on Linux. Without a saved record the next start could not find the rule, so the
    // rule must not remain set either.
    dns->failRecordSave(EACCES);
    auto cfg = makeConfigurator();
    EXPECT_TRUE(cfg->apply(kTunnel, settings()));
    EXPECT_TRUE(log.has("netcfg: nrpt RegCreateKeyEx err=13: saving the record of the DNS rule's link orbtun0 failed: "
                        "Permission denied"));
    EXPECT_TRUE(log.has("netcfg: warning: NRPT rule not installed; DNS queries may still be answered by the "
                        "physical resolver (SMHNR): the tunnel link has no catch-all routing domain, so the "
                        "resolver may send names to other links"));
    EXPECT_FALSE(cfg->dnsRuleInstalled());
    EXPECT_THAT(dns->link(kTunnel).domains, IsEmpty());
  }
  dns->failRecordSave(0);
  log.clear();
  {
    // This is the second of the two resolver calls, so the routing domain is already set when it
    // fails and has to be taken back.
    dns->failMethod("SetLinkDefaultRoute", EIO);
    auto cfg = makeConfigurator();
    EXPECT_TRUE(cfg->apply(kTunnel, settings()));
    EXPECT_EQ(log.count("netcfg: nrpt RegSetValueEx err=5"), 1u);
    EXPECT_TRUE(log.has("netcfg: nrpt RegSetValueEx err=5: making the DNS default route of link orbtun0 through fake "
                        "resolver failed: Input/output error"));
    EXPECT_EQ(log.count("netcfg: warning: NRPT rule not installed"), 1u);
    // The half-made rule is gone, the tunnel's servers stay.
    EXPECT_THAT(dns->link(kTunnel).domains, IsEmpty());
    EXPECT_THAT(dns->link(kTunnel).servers, ElementsAre(ip(10, 8, 0, 53)));
    EXPECT_EQ(dns->record(), std::nullopt);
  }
}

TEST_F(DnsRoutingRuleTest, FailedRemovalKeepsTheRecordForTheNextStart) {
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->apply(kTunnel, settings()));
  // Teardown reverts the whole link with RevertLink, unlike an emptied server list, which resets
  // just the domain and the default route.
  dns->failMethod("RevertLink", EIO);
  log.clear();
  cfg->teardown();
  EXPECT_TRUE(log.has("netcfg: nrpt RegDeleteTree err=5: reverting the DNS settings of link orbtun0 through fake "
                      "resolver failed: Input/output error"));
  // The configurator stops counting the rule as installed although the resolver still has it. From
  // here the saved record is the one trace of it.
  EXPECT_FALSE(cfg->dnsRuleInstalled());
  EXPECT_EQ(dns->record(), (platform::RuleLink{kTunnel, "orbtun0"}));

  // The next start takes it away.
  dns->failMethod("RevertLink", 0);
  log.clear();
  // A static call that needs no configurator: it works from the saved record and the backends
  // alone.
  NetworkConfigurator::removeStaleDnsRoutingRule(log.sink(), backends());
  EXPECT_THAT(log.lines(), ElementsAre("netcfg: removed a stale NRPT rule left by a previous run"));
  EXPECT_EQ(dns->record(), std::nullopt);
  EXPECT_TRUE(dns->link(kTunnel).empty());
}

TEST_F(DnsRoutingRuleTest, StaleRuleRemovalAtStart) {
  struct Case {
    const char* name;
    std::optional<platform::RuleLink> record;
    std::function<void(testsupport::FakeDnsBackend&)> arrange;
    std::vector<std::string> expectedCalls;
    std::vector<std::string> expectedLines;
    bool recordRemains;
  };
  // A record is acted on only if its index still belongs to a link of the recorded name. Index 2
  // is eth0, not orbtun7, so that record is dropped without a resolver call.
  const Case cases[] = {
      {"no record", std::nullopt, {}, {}, {}, false},
      {"leftover rule", platform::RuleLink{kTunnel, "orbtun0"}, {}, {"RevertLink 10"},
       {"netcfg: removed a stale NRPT rule left by a previous run"}, false},
      // The index now names another link: its settings are not ours to drop.
      {"index reused", platform::RuleLink{kEth, "orbtun7"}, {}, {}, {}, false},
      {"link gone", platform::RuleLink{42, "orbtun3"}, {}, {}, {}, false},
      {"resolver forgot the link", platform::RuleLink{kTunnel, "orbtun0"},
       [](auto& d) { d.forgetLink(kTunnel); }, {"RevertLink 10"}, {}, false},
      {"resolver unreachable", platform::RuleLink{kTunnel, "orbtun0"},
       [](auto& d) { d.failMethod("RevertLink", ECONNREFUSED); }, {"RevertLink 10"},
       {"netcfg: nrpt stale RegDeleteTree err=111: reverting the DNS settings left by a previous run of link orbtun0 "
        "through fake resolver failed: Connection refused"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new resolver and log for each case keep calls and lines from leaking into the next one.
    // The fake links are shared, because no case changes them.
    auto localDns = std::make_shared<testsupport::FakeDnsBackend>();
    if (c.record) localDns->putRecord(*c.record);
    if (c.arrange) c.arrange(*localDns);
    testsupport::RecordingLogSink localLog;
    NetworkConfigurator::removeStaleDnsRoutingRule(localLog.sink(), NetcfgBackends{net, localDns});
    EXPECT_EQ(localDns->calls(), c.expectedCalls);
    EXPECT_EQ(localLog.lines(), c.expectedLines);
    // The record survives only when the resolver could not be reached, so that a later start can
    // try again. In the other cases nothing is left to revert.
    EXPECT_EQ(localDns->record().has_value(), c.recordRemains);
  }
  // An empty sink is fine.
  dns->putRecord({kTunnel, "orbtun0"});
  NetworkConfigurator::removeStaleDnsRoutingRule(LogSink{}, backends());
  EXPECT_EQ(dns->record(), std::nullopt);
}

}  // namespace
}  // namespace tunnelsvc::test
