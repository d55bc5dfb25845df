/*
 * Checks the start-up checks of TunnelServiceHost against a fake platform: the DNS client's unit
 * state, the version of the virtio driver and the dropping of privileges. A test sets the answers
 * in the fake, builds a host on it, calls one check and compares the log lines it left. The two
 * DriverVersion tests need no host and cover the parsing and the outdated range directly. Since
 * the lines are compared whole, a change of wording in the service shows up here.
 */
#include "tunnel_service/service/startup_checks.h"

#include <linux/capability.h>

#include <gtest/gtest.h>

#include "tests/tunnel_service/ipc_server/log_collector.h"
#include "tests/tunnel_service/service/fake_host_platform.h"
#include "tunnel_service/service/stand_in_runtime.h"
#include "tunnel_service/service/tunnel_service_host.h"

namespace tunnelsvc {
namespace {

// Packs four parts into 16 bits each, the first one highest, so that comparing the numbers
// compares the versions part by part. Nothing is masked: a part above 65535 would run into its
// neighbour.
std::uint64_t v(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  return (a << 48) | (b << 32) | (c << 16) | d;
}

TEST(DriverVersion, ParsesUpToFourPartsAndRejectsTheRest) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> version;
  };
  // Missing parts count as zero, so "40" equals 40.0.0.0. 65535 is the largest part that fits its
  // 16 bits; 65536, a fifth part, an empty part, a letter or a sign rejects the whole text.
  const Case cases[] = {
      {"100.85.104.20799", v(100, 85, 104, 20799)},
      {"1.0.0", v(1, 0, 0, 0)},
      {"40", v(40, 0, 0, 0)},
      {"65535.65535.65535.65535", v(65535, 65535, 65535, 65535)},
      {"65536.0.0.0", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2a", std::nullopt},
      {"-1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDriverVersion(c.text), c.version) << c.text;
  }
}

TEST(DriverVersion, OutdatedRangeIncludesBothEnds) {
  EXPECT_TRUE(isOutdatedVirtioVersion(v(100, 85, 104, 20799)));
  EXPECT_FALSE(isOutdatedVirtioVersion(v(100, 85, 104, 20800)));
  EXPECT_TRUE(isOutdatedVirtioVersion(v(40, 0, 0, 0)));
  EXPECT_FALSE(isOutdatedVirtioVersion(v(39, 65535, 65535, 65535)));
}

class StartupChecksTest : public ::testing::Test {
 protected:
  // Hosts made here write to the same logs_, so the lines of two hosts in one test add up in call
  // order.
  TunnelServiceHost makeHost() {
    return TunnelServiceHost(fake_.make(), standInRuntimeParts(), HostLogging{.sink = logs_.sink()});
  }
  testsupport::FakeHostPlatform fake_;
  testsupport::LogCollector logs_;
};

TEST_F(StartupChecksTest, DnsClientWarningOnlyWhenResolvedCannotRun) {
  struct Case {
    std::optional<std::string> state;
    bool warns;
  };
  const Case cases[] = {{"enabled", false}, {"static", false}, {std::nullopt, false},
                        {"disabled", true}, {"masked", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.value_or("absent"));
    // A fresh collector for each case, so that the line count below belongs to this state alone.
    testsupport::LogCollector logs;
    fake_.services->dnsUnitState = c.state;
    TunnelServiceHost host(fake_.make(), standInRuntimeParts(), HostLogging{.sink = logs.sink()});
    host.checkDnsClientService();
    EXPECT_EQ(logs.contains(kDnsClientDisabledWarning), c.warns);
    EXPECT_EQ(logs.lines().size(), c.warns ? 1u : 0u);
    // Holds for the silent cases too: no warning has to mean that the unit was asked and found
    // usable, not that the check was left out.
    EXPECT_EQ(fake_.services->calls.back(), "state systemd-resolved.service");
  }
}

// A state that could not be asked says why (a hung bus, for one); the lines of
// the start-up checks go to the start-up sink, which reaches the journal.
TEST_F(StartupChecksTest, AnUnaskableUnitStateSaysWhyOnTheStartUpSink) {
  testsupport::LogCollector serviceLog, startupLog;
  // An absent state alone logs nothing, as the table above shows; the failure text set next is
  // what makes it a warning.
  fake_.services->dnsUnitState = std::nullopt;
  fake_.services->unitStateFailure =
      "the system bus (socket /run/dbus/system_bus_socket) did not answer within 200 ms";
  TunnelServiceHost host(fake_.make(), standInRuntimeParts(),
                         HostLogging{.sink = serviceLog.sink(), .startupSink = startupLog.sink()});
  host.checkDnsClientService();
  EXPECT_EQ(startupLog.lines(),
            std::vector<std::string>{"warning: the unit file state of systemd-resolved.service is unknown: the system "
                                     "bus (socket /run/dbus/system_bus_socket) did not answer within 200 ms"});
  EXPECT_TRUE(serviceLog.lines().empty());
}

TEST_F(StartupChecksTest, OnlyTheFirstVirtioInterfaceIsChecked) {
  // Both decoys have versions inside the outdated range: lo0 has another driver and eth1 comes
  // second. Checking either would log a line, while eth0 is one above the range.
  fake_.drivers = {{"lo0", "veth", "40.0.0.0"},
                   {"eth0", "virtio_net", "100.85.104.20800"},
                   {"eth1", "virtio_net", "50.0.0.0"}};
  auto host = makeHost();
  host.checkNetKvmDriver();
  EXPECT_TRUE(logs_.lines().empty());

  fake_.drivers = {{"eth0", "virtio_net", "100.85.104.20799"}};
  auto second = makeHost();
  second.checkNetKvmDriver();
  EXPECT_EQ(logs_.lines(), std::vector<std::string>{kVirtioOutdatedWarning});
}

TEST_F(StartupChecksTest, PrivilegeDropReportsWhatWentAndWhatStays) {
  // Five names here make the "dropped 5" in the expected line, and they are listed in this order.
  fake_.restriction.removed = {"cap_sys_admin", "cap_sys_ptrace", "cap_sys_module", "cap_kill",
                               "cap_setuid"};
  auto host = makeHost();
  host.dropPrivileges();
  EXPECT_EQ(fake_.keptAsked, (std::vector<int>{CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_NET_ADMIN, CAP_NET_RAW}));
  EXPECT_EQ(logs_.lines(),
            (std::vector<std::string>{
                "privileges: dropped 5 privilege(s), kept cap_chown, cap_dac_override, cap_net_admin and cap_net_raw",
                "privileges: removed = cap_sys_admin, cap_sys_ptrace, cap_sys_module, cap_kill, cap_setuid"}));
}

TEST_F(StartupChecksTest, PrivilegeDropWithNothingToDropOrAFailure) {
  auto host = makeHost();
  host.dropPrivileges();
  // The first host has already logged by now; the error makes the second one report the failed
  // call instead of "nothing to drop".
  fake_.restriction.err = 1;
  fake_.restriction.failedCall = "cap_drop_bound";
  auto failing = makeHost();
  failing.dropPrivileges();
  EXPECT_EQ(logs_.lines(), (std::vector<std::string>{"privileges: nothing to drop",
                                                     "privileges: cap_drop_bound failed err=1"}));
}

}  // namespace
}  // namespace tunnelsvc
