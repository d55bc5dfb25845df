// End to end: what a second instance, a killed wireguard-go, a killed service
// and a machine without systemd-resolved do to a running tunnel.
#include <linux/capability.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/tunnel_service/e2e/tunnelsvc_e2e_fixture.h"

namespace testsupport::e2e {
namespace {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A second tunnelsvc beside a connected one changes nothing of the running
// tunnel (its DNS rule, its rule record, its routes) and says why it stops.
TEST_F(TunnelsvcEndToEnd, SecondInstanceLeavesTheRunningTunnelAlone) {
  wireGuard_ = std::make_unique<tunnelsvc::testing::WireGuardPeerFixture>();
  auto& net = *wireGuard_;
  ASSERT_TRUE(net.ok());
  ASSERT_FALSE(exists(kWireGuardSocket)) << "another run holds the tunnel name";
  start(net.client);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(applyWireGuard("4", "10.100.0.0/24")) << output();
  ASSERT_TRUE(session_->waitForEvents(2)) << output();
  const unsigned link = tunnelIndex(net.client);
  ASSERT_NE(link, 0u);
  const std::string connected = net.client.dumpAddressesAndRoutes();
  const size_t resolverCalls = resolver_.calls().size();

  std::unique_ptr<ServiceProcess> second;
  {
    testsupport::ScopedNetnsEntry inside(net.client);
    second = std::make_unique<ServiceProcess>(TUNNELSVC_PATH, std::vector<std::string>{"--console"}, programEnv());
  }
  EXPECT_EQ(second->waitExit(20s), std::optional<int>(1));
  EXPECT_EQ(second->output(),
            "tunnelsvc: start failed: another tunnelsvc is already running on " + socketPath() + "\n");

  EXPECT_EQ(resolver_.calls().size(), resolverCalls);
  expectDnsRuleOn(link, "10.100.0.53");
  EXPECT_EQ(net.client.dumpAddressesAndRoutes(), connected);
  auto state = session_->request("getState");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->stringField("state"), "connected");
  ASSERT_TRUE(pings(net.client, "10.100.0.1")) << output();
  stopAsUser("4");
}

// kill -9 of wireguard-go: the tunnel leaves "connected" at once, its leftovers
// go, and the retry brings it back.
TEST_F(TunnelsvcEndToEnd, KilledWireGuardGoFailsTheTunnelAndTheRetryRecovers) {
  wireGuard_ = std::make_unique<tunnelsvc::testing::WireGuardPeerFixture>();
  auto& net = *wireGuard_;
  ASSERT_TRUE(net.ok());
  const std::string before = net.client.dumpAddressesAndRoutes();
  ASSERT_FALSE(exists(kWireGuardSocket)) << "another run holds the tunnel name";
  start(net.client);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(applyWireGuard("5", "10.100.0.0/24")) << output();
  ASSERT_TRUE(session_->waitForEvents(2)) << output();
  ASSERT_TRUE(pings(net.client, "10.100.0.1")) << output();

  // The program's child: the one wireguard-go whose parent is the program.
  const std::string children =
      testsupport::runCommand({"pgrep", "-P", std::to_string(program_->pid()), "-x", "wireguard-go"}).output;
  const pid_t child = pid_t(std::atoi(children.c_str()));
  ASSERT_GT(child, 0) << children;
  ASSERT_EQ(::kill(child, SIGKILL), 0);

  ASSERT_TRUE(session_->waitForEvents(5, 40s)) << output();
  EXPECT_EQ(session_->events(), (std::vector<std::string>{"connecting@5", "connected@5",
                                                          "failed@5:wireguard-go exited", "reconnecting@5",
                                                          "connected@5"}))
      << output();
  const std::string log = output();
  EXPECT_NE(log.find("wgengine: adapter failed: wireguard-go exited by itself"), std::string::npos) << log;
  EXPECT_NE(log.find("orchestrator: retry wg tunnel"), std::string::npos) << log;
  EXPECT_NE(tunnelIndex(net.client), 0u);
  EXPECT_TRUE(pings(net.client, "10.100.0.1")) << output();

  stopAsUser("5");
  EXPECT_EQ(net.client.dumpAddressesAndRoutes(), before);
  EXPECT_FALSE(exists(kWireGuardSocket));
}

// kill -9 of the service with a full tunnel up leaves its bypass route; the
// next start removes it, and after a stop the namespace is as it was.
TEST_F(TunnelsvcEndToEnd, LeftoversOfAKilledServiceGoAtTheNextStart) {
  wireGuard_ = std::make_unique<tunnelsvc::testing::WireGuardPeerFixture>();
  auto& net = *wireGuard_;
  ASSERT_TRUE(net.ok());
  const std::string before = net.client.dumpAddressesAndRoutes();
  ASSERT_FALSE(exists(kWireGuardSocket)) << "another run holds the tunnel name";
  start(net.client);
  if (HasFatalFailure()) return;
  // 198.18.0.2 lies behind the default route, which the full tunnel captures.
  ASSERT_TRUE(applyWireGuard("6", "0.0.0.0/0", "198.18.0.2")) << output();
  ASSERT_TRUE(session_->waitForEvents(2)) << output();
  ASSERT_EQ(session_->events().back(), "connected@6") << output();
  ASSERT_NE(net.client.ip({"route", "show", "proto", "158"}).output, "");

  killProgram();
  // The bypass route outlives the program.
  EXPECT_NE(net.client.ip({"route", "show", "proto", "158"}).output, "") << net.client.dumpAddressesAndRoutes();
  // wireguard-go went with its parent, and its device with it.
  for (int i = 0; i < 100 && tunnelIndex(net.client) != 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tunnelIndex(net.client), 0u);

  start(net.client);
  if (HasFatalFailure()) return;
  EXPECT_EQ(net.client.ip({"route", "show", "proto", "158"}).output, "");
  // Each removal reaches the journal (standard error) during the start, before
  // any client could switch the service log on.
  const std::string log = output();
  const auto removal = log.find("[yarv-tunnel-svc] netcfg: removed leftover route ");
  EXPECT_NE(removal, std::string::npos) << log;
  EXPECT_LT(removal, log.find("running in console mode")) << log;
  stopAsUser("0");
  EXPECT_EQ(net.client.dumpAddressesAndRoutes(), before);
}

// Without systemd-resolved the tunnel's servers go into the resolver file; the
// namespace's own /etc/netns/NAME/resolv.conf is bind-mounted over
// /etc/resolv.conf by `ip netns exec`, so the file is written in place.
class ResolvConfEndToEnd : public TunnelsvcEndToEnd {
 protected:
  void SetUp() override {
    TunnelsvcEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    wireGuard_ = std::make_unique<tunnelsvc::testing::WireGuardPeerFixture>();
    ASSERT_TRUE(wireGuard_->ok());
    ASSERT_FALSE(exists(kWireGuardSocket)) << "another run holds the tunnel name";
    etcDir_ = "/etc/netns/" + wireGuard_->client.name();
    fs::create_directories(etcDir_);
    std::ofstream(resolvConf(), std::ios::binary) << kOriginal;
  }
  void TearDown() override {
    TunnelsvcEndToEnd::TearDown();
    if (!etcDir_.empty()) fs::remove_all(etcDir_);
  }

  std::string resolvConf() const { return etcDir_ + "/resolv.conf"; }
  StartOptions withoutResolved() const {
    return {true,
            {{"ORBELAN_RESOLVED_BUS_ADDRESS", "unix:path=" + dir_.file("no-bus")},
             {"ORBELAN_RESOLV_CONF_SAVED", dir_.file("run/resolv.conf.original")}}};
  }

  static constexpr const char* kOriginal = "# the namespace's own\nnameserver 192.0.2.53\noptions edns0\n";
  static constexpr const char* kRenewed = "# renewed by the DHCP client\nnameserver 198.51.100.53\n";
  static constexpr const char* kTunnelFile =
      "# Written by the Orbelan tunnel service while its tunnel is up;\n"
      "# the original file comes back when the tunnel stops.\n"
      "nameserver 10.100.0.53\n";
  std::string etcDir_;
};

TEST_F(ResolvConfEndToEnd, TunnelServersWhileConnectedAndTheOriginalAfterStop) {
  auto& net = *wireGuard_;
  start(net.client, withoutResolved());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(applyWireGuard("2", "10.100.0.0/24")) << output();
  ASSERT_TRUE(session_->waitForEvents(2)) << output();
  ASSERT_EQ(session_->events().back(), "connected@2") << output();
  EXPECT_EQ(readText(resolvConf()), kTunnelFile);
  EXPECT_NE(output().find("netcfg: dns backend /etc/resolv.conf (systemd-resolved unreachable)"), std::string::npos)
      << output();
  // The rule on this path is the file's servers, and the log says so.
  EXPECT_NE(output().find("(the only name servers in /etc/resolv.conf while link orbelan_client is up)"),
            std::string::npos)
      << output();
  EXPECT_EQ(output().find("routing domain"), std::string::npos) << output();
  EXPECT_TRUE(resolver_.calls().empty());
  ASSERT_TRUE(pings(net.client, "10.100.0.1")) << output();

  stopAsUser("2");
  EXPECT_EQ(readText(resolvConf()), kOriginal);
  EXPECT_FALSE(exists(dir_.file("run/resolv.conf.original")));
}

TEST_F(ResolvConfEndToEnd, OriginalIsBackAtTheNextStartAfterAKill) {
  auto& net = *wireGuard_;
  start(net.client, withoutResolved());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(applyWireGuard("3", "10.100.0.0/24")) << output();
  ASSERT_TRUE(session_->waitForEvents(2)) << output();
  ASSERT_EQ(readText(resolvConf()), kTunnelFile) << output();

  killProgram();
  EXPECT_EQ(readText(resolvConf()), kTunnelFile);
  for (int i = 0; i < 100 && tunnelIndex(net.client) != 0; ++i) std::this_thread::sleep_for(50ms);

  start(net.client, withoutResolved());
  if (HasFatalFailure()) return;
  EXPECT_EQ(readText(resolvConf()), kOriginal);
  EXPECT_FALSE(exists(dir_.file("run/resolv.conf.original")));
  const std::string log = output();
  const auto restored =
      log.find("[yarv-tunnel-svc] netcfg: restored /etc/resolv.conf left changed by a previous run\n");
  EXPECT_NE(restored, std::string::npos) << log;
  EXPECT_LT(restored, log.find("running in console mode")) << log;
  stopAsUser("0");
  EXPECT_EQ(readText(resolvConf()), kOriginal);
}

// A resolver file of another user comes back with its owner and mode after the
// stop, although the service has given up every capability but its own few by
// then: the namespace's bind-mounted file (written in place) and a plain file
// (replaced by a rename).
TEST_F(ResolvConfEndToEnd, AnotherUsersFileComesBackWithItsOwnerAndModeAfterTheStop) {
  auto& net = *wireGuard_;
  fs::create_directories(dir_.file("etc"));
  struct Row {
    const char* name;
    std::string file;
    StartOptions options;
  };
  StartOptions plain = withoutResolved();
  plain.viaIpNetnsExec = false;
  plain.env["ORBELAN_RESOLV_CONF"] = dir_.file("etc/resolv.conf");
  const std::vector<Row> rows = {
      {"bind-mounted", resolvConf(), withoutResolved()},
      {"plain file", dir_.file("etc/resolv.conf"), plain},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(row.file, std::ios::binary | std::ios::trunc) << kOriginal;
    ASSERT_EQ(::chown(row.file.c_str(), 1001, 1001), 0);
    ASSERT_EQ(::chmod(row.file.c_str(), 0640), 0);
    start(net.client, row.options);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(applyWireGuard("2", "10.100.0.0/24")) << output();
    ASSERT_TRUE(session_->waitForEvents(2)) << output();
    ASSERT_EQ(readText(row.file), kTunnelFile) << output();
    // The program runs with its own narrowed set by now: no CAP_FOWNER.
    std::ifstream status("/proc/" + std::to_string(program_->pid()) + "/status");
    std::string line;
    while (std::getline(status, line) && line.rfind("CapEff:", 0) != 0) {
    }
    ASSERT_EQ(line.rfind("CapEff:", 0), 0u);
    EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16) & (1ull << CAP_FOWNER), 0u) << line;

    stopAsUser("2");
    EXPECT_EQ(readText(row.file), kOriginal) << program_->output();
    struct stat st{};
    ASSERT_EQ(::stat(row.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1001u);
    EXPECT_EQ(st.st_gid, 1001u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(exists(dir_.file("run/resolv.conf.original")));
    EXPECT_EQ(program_->output().find("cannot put back"), std::string::npos) << program_->output();
  }
}

// A DHCP client or an administrator writes its own resolver file while the
// tunnel is up: the stop leaves it, and does not put back the older original.
TEST_F(ResolvConfEndToEnd, AFileWrittenByAnotherProgramWhileUpStaysAfterTheStop) {
  auto& net = *wireGuard_;
  start(net.client, withoutResolved());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(applyWireGuard("2", "10.100.0.0/24")) << output();
  ASSERT_TRUE(session_->waitForEvents(2)) << output();
  ASSERT_EQ(readText(resolvConf()), kTunnelFile) << output();

  std::ofstream(resolvConf(), std::ios::binary | std::ios::trunc) << kRenewed;
  stopAsUser("2");
  EXPECT_EQ(readText(resolvConf()), kRenewed);
  EXPECT_FALSE(exists(dir_.file("run/resolv.conf.original")));
  EXPECT_NE(program_->output().find("was changed by another program since the tunnel wrote it; left as it is"),
            std::string::npos)
      << program_->output();
}

// The same configuration applied again while up finds the other program's
// file: the tunnel's servers are written again, and the stop then puts back
// that newer file, not the one from before the tunnel.
TEST_F(ResolvConfEndToEnd, AnApplyWhileUpWritesTheTunnelServersAgainAndTheStopKeepsTheNewerFile) {
  auto& net = *wireGuard_;
  start(net.client, withoutResolved());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(applyWireGuard("2", "10.100.0.0/24")) << output();
  ASSERT_TRUE(session_->waitForEvents(2)) << output();
  ASSERT_EQ(readText(resolvConf()), kTunnelFile) << output();

  std::ofstream(resolvConf(), std::ios::binary | std::ios::trunc) << kRenewed;
  ASSERT_TRUE(applyWireGuard("3", "10.100.0.0/24")) << output();
  for (int i = 0; i < 200 && readText(resolvConf()) != kTunnelFile; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(readText(resolvConf()), kTunnelFile) << output();
  EXPECT_NE(output().find("was changed by another program while the tunnel is up"), std::string::npos) << output();
  auto state = session_->request("getState");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->stringField("state"), "connected");

  stopAsUser("3");
  EXPECT_EQ(readText(resolvConf()), kRenewed);
  EXPECT_FALSE(exists(dir_.file("run/resolv.conf.original")));
}

}  // namespace
}  // namespace testsupport::e2e
