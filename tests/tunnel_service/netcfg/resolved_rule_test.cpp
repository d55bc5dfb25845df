#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/platform/resolved/fake_resolve1_bus.h"
#include "tests/support/fake_net_layer.h"
#include "tests/support/recording_log_sink.h"
#include "tunnel_service/netcfg/network_configurator.h"

namespace tunnelsvc {
namespace {

using ::testing::ElementsAre;

constexpr unsigned kTunnel = 10;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The configurator with the real resolver backend, talking to a fake resolver on a
// private bus; the OS network layer is a fake.
class ResolvedRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    ASSERT_TRUE(resolver.ok());
    net->addLink(kTunnel, "orbtun0", 1500, platform::LinkType::Tunnel, "tun");
    recordPath = bus.folder() + "/run/orbelan/tunnel-dns-rule";
  }

  NetcfgBackends backends() { return NetcfgBackends{net, platform::makeResolvedBackend(bus.address(), recordPath)}; }

  static NetworkSettings settings() {
    NetworkSettings s;
    s.clientIp = "10.8.0.2";
    s.serviceIp = "10.8.0.1";
    s.dnsServers = {"10.8.0.53", "10.8.0.54"};
    s.mtu = 1420;
    return s;
  }

  testsupport::PrivateBus bus;
  testsupport::FakeResolve1 resolver{bus.address()};
  std::shared_ptr<testsupport::FakeNetLayer> net = std::make_shared<testsupport::FakeNetLayer>();
  std::string recordPath;
  testsupport::RecordingLogSink log;
};

TEST_F(ResolvedRuleTest, ApplyAndTeardownMakeExactlyTheseCalls) {
  {
    NetworkConfigurator cfg(log.sink(), backends());
    ASSERT_TRUE(cfg.apply(kTunnel, settings()));
    EXPECT_EQ(resolver.linkState(kTunnel),
              "dns=[2:10.8.0.53, 2:10.8.0.54] domains=[~.:routing] default-route=true");
    EXPECT_EQ(readFile(recordPath), "ifindex=10\nname=orbtun0\n");
    EXPECT_TRUE(log.has(
        "netcfg: nrpt catch-all -> 10.8.0.53;10.8.0.54 (routing domain ~. and DNS default route on link orbtun0)"));
  }
  EXPECT_THAT(resolver.calls(),
              ElementsAre("SetLinkDNS 10 [2:10.8.0.53, 2:10.8.0.54]", "SetLinkDomains 10 [~.:routing]",
                          "SetLinkDefaultRoute 10 true", "SetLinkDNS 10 []", "RevertLink 10"));
  EXPECT_EQ(resolver.linkState(kTunnel), "");
  EXPECT_FALSE(std::filesystem::exists(recordPath));
}

TEST_F(ResolvedRuleTest, WithoutAResolverTheFailurePathsApply) {
  auto noResolver = NetcfgBackends{net, platform::makeResolvedBackend("unix:path=" + bus.folder() + "/none",
                                                                      recordPath)};
  NetworkConfigurator cfg(log.sink(), noResolver);
  auto s = settings();
  EXPECT_FALSE(cfg.apply(kTunnel, s));
  ASSERT_EQ(log.count("netcfg: SetInterfaceDnsSettings err="), 1u);

  // Without DNS servers the tunnel comes up; there is no rule to write.
  s.dnsServers.clear();
  log.clear();
  EXPECT_TRUE(cfg.reapply(kTunnel, s));
  EXPECT_TRUE(log.has("netcfg: applied ip=10.8.0.2 routes=1 dns=0 mtu=1420"));
}

TEST_F(ResolvedRuleTest, AStartAfterACrashTakesTheLeftoverRuleAway) {
  // The service dies with the rule in place: a child process applies and exits at once.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto childNet = std::make_shared<testsupport::FakeNetLayer>();
    childNet->addLink(kTunnel, "orbtun0", 1500, platform::LinkType::Tunnel, "tun");
    auto* cfg = new NetworkConfigurator(
        LogSink{}, NetcfgBackends{childNet, platform::makeResolvedBackend(bus.address(), recordPath)});
    _exit(cfg->apply(kTunnel, settings()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(resolver.linkState(kTunnel), "dns=[2:10.8.0.53, 2:10.8.0.54] domains=[~.:routing] default-route=true");
  ASSERT_TRUE(std::filesystem::exists(recordPath));

  NetworkConfigurator::removeStaleDnsRoutingRule(log.sink(), backends());
  EXPECT_THAT(log.lines(), ElementsAre("netcfg: removed a stale NRPT rule left by a previous run"));
  EXPECT_EQ(resolver.calls().back(), "RevertLink 10");
  EXPECT_EQ(resolver.linkState(kTunnel), "");
  EXPECT_FALSE(std::filesystem::exists(recordPath));

  // A second start finds nothing and says nothing.
  log.clear();
  NetworkConfigurator::removeStaleDnsRoutingRule(log.sink(), backends());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tunnelsvc
