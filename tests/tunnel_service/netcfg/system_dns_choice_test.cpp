// The DNS backend's choice on a bus that is slow at the service's start: the
// tunnels that start later ask again until the resolver answers, and say which
// backend they use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/platform/resolved/fake_resolve1_bus.h"
#include "tests/support/private_bus/hello_only_bus.h"
#include "tests/support/recording_log_sink.h"
#include "tunnel_service/netcfg/system_dns_choice.h"

namespace tunnelsvc {
namespace {

using ::testing::ElementsAre;

// The bus address is a link in the test's folder, pointed at one bus or another.
class SystemDnsChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(resolverBus.ok()) << "dbus-daemon did not start";
    ASSERT_TRUE(resolver.ok());
    ASSERT_TRUE(hung.ok());
    folder = resolverBus.folder() + "/choice";
    std::filesystem::create_directories(folder);
    resolvConf = folder + "/resolv.conf";
  }

  void pointBusAt(const std::string& socketPath) {
    std::filesystem::remove(folder + "/bus");
    std::filesystem::create_symlink(socketPath, folder + "/bus");
  }
  SystemDnsChoice makeChoice() {
    return SystemDnsChoice({"unix:path=" + folder + "/bus", folder + "/rule", resolvConf, folder + "/resolv.saved"});
  }
  std::string resolverSocket() const { return resolverBus.folder() + "/socket"; }

  testsupport::PrivateBus resolverBus;
  testsupport::FakeResolve1 resolver{resolverBus.address()};
  testsupport::HelloOnlyBus hung;
  testsupport::RecordingLogSink log;
  std::string folder, resolvConf;
};

TEST_F(SystemDnsChoiceTest, ABusSilentAtStartIsAskedAgainAtEachTunnelStartUntilTheResolverAnswers) {
  pointBusAt(hung.path());
  SystemDnsChoice choice = makeChoice();
  const std::string fileBackend = resolvConf + " (systemd-resolved unreachable)";
  const std::string silence = "netcfg: warning: systemd-resolved on the bus (socket " + folder +
                              "/bus) did not answer within 300 ms; systemd-resolved is skipped";
  auto atStart = choice.chooseAtStart(log.sink());
  EXPECT_EQ(atStart->description(), fileBackend);
  EXPECT_THAT(log.lines(), ElementsAre(silence, "netcfg: dns backend " + fileBackend));

  // Still silent: the same resolver-file backend, and the tunnel says so.
  log.clear();
  EXPECT_EQ(choice.forTunnel(log.sink()), atStart);
  EXPECT_THAT(log.lines(), ElementsAre(silence, "netcfg: dns backend for this tunnel: " + fileBackend));
  EXPECT_EQ(hung.hellosAnswered(), 2);

  // The resolver answers now: this tunnel and the later ones use it.
  pointBusAt(resolverSocket());
  log.clear();
  auto resolved = choice.forTunnel(log.sink());
  EXPECT_EQ(resolved->description(), "systemd-resolved");
  EXPECT_THAT(log.lines(), ElementsAre("netcfg: dns backend for this tunnel: systemd-resolved"));
  EXPECT_EQ(choice.current(), resolved);
  EXPECT_TRUE(resolved->setLinkDns(7, {{10, 0, 0, 53}}).ok());
  EXPECT_THAT(resolver.calls(), ElementsAre("SetLinkDNS 7 [2:10.0.0.53]"));

  // Chosen for good: no more questions, however the bus behaves from here on.
  pointBusAt(hung.path());
  log.clear();
  EXPECT_EQ(choice.forTunnel(log.sink()), resolved);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(hung.hellosAnswered(), 2);
}

// A resolver that is plainly absent (no bus socket) is not asked again: that choice
// did not come from a bus too slow to tell.
TEST_F(SystemDnsChoiceTest, AnAbsentResolverIsChosenOnce) {
  SystemDnsChoice choice = makeChoice();  // the link points nowhere yet
  auto atStart = choice.chooseAtStart(log.sink());
  EXPECT_THAT(log.lines(), ElementsAre("netcfg: dns backend " + resolvConf + " (systemd-resolved unreachable)"));

  pointBusAt(resolverSocket());
  log.clear();
  EXPECT_EQ(choice.forTunnel(log.sink()), atStart);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(resolver.calls().empty());
}

}  // namespace
}  // namespace tunnelsvc
