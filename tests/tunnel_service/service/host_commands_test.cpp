/*
 * Runs the host's install and uninstall commands against fakes and checks exit codes, terminal
 * output and the sequence of service manager calls. A test sets fields of the fake platform, makes
 * a host from it, runs a command and compares the records. Where a test replaces the fake, it
 * makes a new host afterwards, since a host keeps the service manager it was made with. The
 * failure tests walk tables that pair a setup with the expected result.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/systemd/unit_file.h"

#include "tests/tunnel_service/ipc_server/log_collector.h"
#include "tests/tunnel_service/service/fake_host_platform.h"
#include "tunnel_service/service/stand_in_runtime.h"
#include "tunnel_service/service/tunnel_service_host.h"

namespace tunnelsvc {
namespace {

class HostCommandsTest : public ::testing::Test {
 protected:
  TunnelServiceHost makeHost() {
    ServiceRuntimeParts parts = standInRuntimeParts();
    parts.removeStaleDnsRoutingRule = [this](const LogSink& sink) {
      ++dnsRuleCalls_;
      sink("netcfg: no stale rule");
    };
    return TunnelServiceHost(fake_.make(), parts, HostLogging{.sink = logs_.sink()});
  }

  testsupport::FakeHostPlatform fake_;
  testsupport::LogCollector logs_;
  int dnsRuleCalls_ = 0;
};

TEST_F(HostCommandsTest, InstallWritesANotifyUnitForThisProgramAndReloads) {
  auto host = makeHost();
  EXPECT_EQ(host.install(), 0);
  EXPECT_EQ(fake_.printed, "installed orbelan_tunnel\n");
  const std::string& unit = fake_.services->createdText;
  EXPECT_NE(unit.find("Description=Orbelan Tunnel Service\n"), std::string::npos);
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit.find("ExecStart=\"/opt/orbelan/bin/tunnelsvc\"\n"), std::string::npos);
  EXPECT_NE(unit.find("After=network.target\n"), std::string::npos);
  EXPECT_EQ(unit.find("[Install]"), std::string::npos);  // started on demand only
  // Both units are written before the single reload, so systemd learns of them together. Only the
  // socket is enabled and started; the service unit is left alone until a connect.
  EXPECT_EQ(fake_.services->calls,
            (std::vector<std::string>{"create orbelan_tunnel.service", "create orbelan_tunnel.socket", "reload",
                                      "enable orbelan_tunnel.socket", "start orbelan_tunnel.socket"}));
}

// A connect to the socket starts the service: members of the group may start
// it without any privilege of their own.
TEST_F(HostCommandsTest, InstallWritesTheSocketUnitOfTheServiceSocket) {
  ::setenv("ORBELAN_TUNNEL_SOCKET", "/run/orbelan/yarv-tunnel-svc.sock", 1);
  // The variable stays set while the host is made and while install runs, and is cleared right
  // after, so it does not leak into later tests.
  auto host = makeHost();
  EXPECT_EQ(host.install(), 0);
  ::unsetenv("ORBELAN_TUNNEL_SOCKET");
  EXPECT_EQ(fake_.services->socketText,
            "[Unit]\n"
            "Description=Orbelan Tunnel Service socket\n"
            "\n"
            "[Socket]\n"
            "ListenStream=/run/orbelan/yarv-tunnel-svc.sock\n"
            "SocketUser=root\n"
            "SocketGroup=orbelan\n"
            "SocketMode=0660\n"
            "DirectoryMode=0755\n"
            "RemoveOnStop=yes\n"
            "\n"
            "[Install]\n"
            "WantedBy=sockets.target\n");

  // An install from before socket activation gets its socket unit.
  fake_ = testsupport::FakeHostPlatform();
  // Only the service unit exists here. Install writes both units again instead of stopping at
  // "service already exists".
  fake_.services->exists = true;
  auto upgrade = makeHost();
  EXPECT_EQ(upgrade.install(), 0);
  EXPECT_EQ(fake_.printed, "installed orbelan_tunnel\n");
  EXPECT_EQ(fake_.services->calls,
            (std::vector<std::string>{"create orbelan_tunnel.service", "create orbelan_tunnel.socket", "reload",
                                      "enable orbelan_tunnel.socket", "start orbelan_tunnel.socket"}));

  // A refused enable makes no link and starts nothing; without a running systemd
  // the enable is done and only the start fails, and the warning says so.
  fake_ = testsupport::FakeHostPlatform();
  // Both units are already written when the enable fails, so install prints a warning and still
  // returns 0.
  fake_.services->enableRefused = true;
  fake_.services->enableRefusal = "Failed to enable unit: Access denied";
  auto refused = makeHost();
  EXPECT_EQ(refused.install(), 0);
  EXPECT_EQ(fake_.printed,
            "warn: enable orbelan_tunnel.socket failed: Failed to enable unit: Access denied; the service starts only "
            "when started by hand\n"
            "installed orbelan_tunnel\n");
  EXPECT_EQ(fake_.services->calls.back(), "enable orbelan_tunnel.socket");

  fake_ = testsupport::FakeHostPlatform();
  // Here the enable has gone through, so the warning promises a start at the next boot instead of
  // a start by hand.
  fake_.services->startRefused = true;
  auto notStarted = makeHost();
  EXPECT_EQ(notStarted.install(), 0);
  EXPECT_EQ(fake_.printed,
            "warn: start orbelan_tunnel.socket failed: System has not been booted with systemd as init system (PID 1). "
            "Can't operate.; Failed to connect to bus: Host is down; it is enabled, so systemd starts it at the next "
            "boot\n"
            "installed orbelan_tunnel\n");
}

TEST_F(HostCommandsTest, SocketPathsThatAUnitCannotHoldAreRefused) {
  // One path for each refusal: not absolute, a space, a tab, a backslash. The same message answers
  // all four, and the empty call list shows that the path is checked before the service manager is
  // asked for anything.
  for (const char* path : {"relative.sock", "/run/with blank.sock", "/run/tab\t.sock", "/run/back\\slash.sock"}) {
    SCOPED_TRACE(path);
    fake_ = testsupport::FakeHostPlatform();
    ::setenv("ORBELAN_TUNNEL_SOCKET", path, 1);
    auto host = makeHost();
    EXPECT_EQ(host.install(), 1);
    EXPECT_EQ(fake_.printed, std::string("cannot listen at ") + path + ": the path must be absolute, without blanks\n");
    EXPECT_TRUE(fake_.services->calls.empty());
  }
  ::unsetenv("ORBELAN_TUNNEL_SOCKET");
  // A percent sign is accepted, but it starts a specifier in systemd unit files, so the renderer
  // doubles it: /run/50%.sock is written as /run/50%%.sock.
  EXPECT_EQ(platform::renderSocketUnit("d", "/run/50%.sock", "g")->find("ListenStream=/run/50%%.sock\n") !=
                std::string::npos,
            true);
}

// Without the group only root could use the service: install makes it and says
// how users join; a failure to make it does not stop the install.
TEST_F(HostCommandsTest, InstallCreatesTheGroupWhenMissing) {
  fake_.groupExists = false;
  auto host = makeHost();
  EXPECT_EQ(host.install(), 0);
  EXPECT_EQ(fake_.groupsMade, (std::vector<std::string>{"orbelan"}));
  EXPECT_EQ(fake_.printed,
            "created group orbelan; add users with: usermod -aG orbelan USER (then log in again)\n"
            "installed orbelan_tunnel\n");

  // Made also when the service already exists.
  fake_.groupExists = false;
  fake_.groupsMade.clear();
  fake_.printed.clear();
  // The same host runs again with the units of the first run in place, so this install ends in
  // "service already exists", yet the group is made all the same.
  EXPECT_EQ(host.install(), 0);
  EXPECT_EQ(fake_.groupsMade, (std::vector<std::string>{"orbelan"}));

  // groupExists is true again by now, but the fake returns its error first. The warning comes
  // ahead of the final answer and the exit code stays 0.
  fake_.groupError = 13;
  fake_.printed.clear();
  EXPECT_EQ(host.install(), 0);
  EXPECT_EQ(fake_.printed, "warn: create group orbelan failed err=13\nservice already exists\n");
}

TEST_F(HostCommandsTest, InstallFailuresAndExistingService) {
  struct Case {
    const char* name;
    std::function<void(testsupport::FakeHostPlatform&)> setup;
    int exitCode;
    std::string printed;
  };
  std::vector<Case> cases = {
      {"exists",
       [](auto& f) {
         // Both flags are needed: with exists alone, install would go on to write the socket unit.
         f.services->exists = true;
         f.services->socketExists = true;
       },
       0, "service already exists\n"},
      {"no program path", [](auto& f) { f.programPathError = 2; }, 1,
       "GetModuleFileName failed err=2: reading /proc/self/exe failed: No such file or directory\n"},
      {"no access", [](auto& f) { f.services->accessError = 13; }, 1,
       "OpenSCManager failed err=13 (需要管理员权限): the systemd unit folder /etc/systemd/system is not writable: "
       "Permission denied\n"},
      {"create fails", [](auto& f) { f.services->createError = 28; }, 1,
       "CreateService failed err=28: writing the systemd unit orbelan_tunnel.service failed: No space left on "
       "device\n"},
      // Even over an installed service: the unit would run what others can change.
      {"program others can change",
       [](auto& f) {
         f.services->exists = true;
         f.programRefusal = "/opt/orbelan belongs to uid 1000, not root";
       },
       1,
       "refusing to install /opt/orbelan/bin/tunnelsvc: /opt/orbelan belongs to uid 1000, not root; the service runs "
       "as root, so the program must belong to root and be writable by root only, and so must every folder above "
       "it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = testsupport::FakeHostPlatform();
    // The fake is replaced first, then set up, and the host made last, because make() copies the
    // services pointer: a host made earlier would go on driving the previous manager.
    c.setup(fake_);
    auto host = makeHost();
    EXPECT_EQ(host.install(), c.exitCode);
    EXPECT_EQ(fake_.printed, c.printed);
  }
}

TEST_F(HostCommandsTest, UninstallStopsARunningServiceRemovesTheUnitAndTheStaleRule) {
  fake_.services->exists = true;
  // The first false makes uninstall ask for a stop. The next two are polls that find the service
  // still running, each followed by a sleep, and true ends the wait, which gives the 2 sleeps
  // expected below.
  fake_.services->stoppedAnswers = {false, false, false, true};
  auto host = makeHost();
  EXPECT_EQ(host.uninstall(), 0);
  EXPECT_EQ(fake_.services->calls,
            (std::vector<std::string>{"stop orbelan_tunnel.service", "remove orbelan_tunnel.service", "reload"}));
  EXPECT_EQ(fake_.sleeps, 2);
  EXPECT_EQ(dnsRuleCalls_, 1);
  // The clean-up's lines go to the terminal even though the service log is off.
  EXPECT_EQ(fake_.printed, "netcfg: no stale rule\nuninstalled orbelan_tunnel\n");
}

// The socket goes first, so that no connect starts the service while it goes.
TEST_F(HostCommandsTest, UninstallDisablesAndRemovesTheSocketUnit) {
  fake_.services->exists = true;
  fake_.services->socketExists = true;
  fake_.services->stoppedAnswers = {false, true};
  auto host = makeHost();
  EXPECT_EQ(host.uninstall(), 0);
  EXPECT_EQ(fake_.services->calls,
            (std::vector<std::string>{"disable orbelan_tunnel.socket", "stop orbelan_tunnel.service",
                                      "remove orbelan_tunnel.service", "remove orbelan_tunnel.socket", "reload"}));
  EXPECT_FALSE(fake_.services->socketExists);
  EXPECT_EQ(fake_.printed, "netcfg: no stale rule\nuninstalled orbelan_tunnel\n");
}

TEST_F(HostCommandsTest, UninstallOfAServiceThatIgnoresStopWaits15SecondsThenDeletes) {
  fake_.services->exists = true;
  // This one answer has to hold for every poll, so the wait runs to its limit: 75 sleeps adding up
  // to 15000 ms, an average of 200 ms each.
  fake_.services->stoppedAnswers = {false};
  auto host = makeHost();
  EXPECT_EQ(host.uninstall(), 0);
  EXPECT_EQ(fake_.sleptMs, 15000);
  EXPECT_EQ(fake_.sleeps, 75);
  EXPECT_EQ(fake_.printed,
            "warning: service did not stop within 15000ms; deleting anyway (some cleanup may not have run)\n"
            "netcfg: no stale rule\nuninstalled orbelan_tunnel\n");
  EXPECT_FALSE(fake_.services->exists);
}

TEST_F(HostCommandsTest, UninstallWhenStateCannotBeReadDoesNotStopOrWait) {
  fake_.services->exists = true;
  // nullopt means that the state could not be read. Uninstall then goes straight on: the first
  // recorded call is already the removal, with no stop before it.
  fake_.services->stoppedAnswers = {std::nullopt};
  auto host = makeHost();
  EXPECT_EQ(host.uninstall(), 0);
  EXPECT_EQ(fake_.sleeps, 0);
  EXPECT_EQ(fake_.services->calls[0], "remove orbelan_tunnel.service");
}

TEST_F(HostCommandsTest, UninstallFailuresAndMissingService) {
  struct Case {
    const char* name;
    std::function<void(testsupport::FakeHostPlatform&)> setup;
    int exitCode;
    std::string printed;
    // Expected number of DNS rule clean-ups. It is 0 in all the cases here, since the rule is
    // removed only once the unit has been removed.
    int dnsRuleCalls;
  };
  std::vector<Case> cases = {
      {"not installed", [](auto&) {}, 0, "service not installed\n", 0},
      {"no access", [](auto& f) { f.services->accessError = 13; }, 1,
       "OpenSCManager failed err=13: the systemd unit folder /etc/systemd/system is not writable: Permission "
       "denied\n", 0},
      {"delete fails",
       [](auto& f) {
         f.services->exists = true;
         f.services->removeError = 16;
       },
       1,
       "DeleteService failed err=16: removing the systemd unit orbelan_tunnel.service failed: Device or resource "
       "busy\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = testsupport::FakeHostPlatform();
    // The counter belongs to the fixture, not to the fake, so replacing the fake does not reset
    // it.
    dnsRuleCalls_ = 0;
    c.setup(fake_);
    auto host = makeHost();
    EXPECT_EQ(host.uninstall(), c.exitCode);
    EXPECT_EQ(fake_.printed, c.printed);
    EXPECT_EQ(dnsRuleCalls_, c.dnsRuleCalls);
  }
}

}  // namespace
}  // namespace tunnelsvc
