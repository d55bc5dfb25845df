/*
 * Runs the systemctl wrapper, and the service manager built on it, against a shell script that
 * stands in for systemctl. The fixture puts the script's folder first on PATH, so the ordinary
 * lookup finds it; environment variables carry the scripted answer in, and a log in the same
 * folder carries the received arguments out. The unit file state test goes another way, over a
 * private D-Bus daemon with a fake systemd on it. Environment and working directory belong to the
 * whole process, so whatever a test changes must be put back before the next one.
 */
#include "platform/systemd/systemctl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <fstream>
#include <iterator>
#include <cerrno>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "platform/systemd/systemd_service_manager.h"
#include "tests/support/fake_systemd1/fake_systemd1.h"
#include "tests/support/private_bus/private_bus.h"

namespace platform {
namespace {

// A folder with a fake systemctl that prints $FAKE_ANSWER and exits with $FAKE_EXIT.
class FakeSystemctl : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orbelan-systemctl-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The script logs its arguments beside itself, in the folder it finds through $0. With
    // FAKE_ERROR unset or empty it still writes "noise" to stderr, so a mix-up of the two outputs
    // would show.
    std::ofstream(folder_ + "/systemctl")
        << "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls\"\necho \"$FAKE_ANSWER\"\n"
           "echo \"${FAKE_ERROR:-noise}\" >&2\nexit \"$FAKE_EXIT\"\n";
    ASSERT_EQ(::chmod((folder_ + "/systemctl").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    // Copied before setenv below, which may invalidate the pointer that getenv returned.
    savedPath_ = path ? path : "";
    ::setenv("PATH", (folder_ + ":" + savedPath_).c_str(), 1);
  }
  // Also runs after a failed assertion in the test body, so a scripted answer or a changed PATH
  // does not reach the next test.
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    ::unsetenv("FAKE_ANSWER");
    ::unsetenv("FAKE_EXIT");
    ::unsetenv("FAKE_ERROR");
    std::filesystem::remove_all(folder_);
  }
  // Stays in force for later runs until it is called again, since the script reads the variables
  // each time it starts. An empty text still prints a newline.
  void answer(const std::string& text, int code) {
    ::setenv("FAKE_ANSWER", text.c_str(), 1);
    ::setenv("FAKE_EXIT", std::to_string(code).c_str(), 1);
  }
  // Returns the whole log since SetUp, one line per run. If the script never ran there is no file,
  // and the result is empty.
  std::string calls() const {
    std::ifstream in(folder_ + "/calls");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string folder_;
  std::string savedPath_;
};

TEST_F(FakeSystemctl, RunsTheFirstSystemctlOnPathAndKeepsItsOutputsApart) {
  answer("active", 0);
  auto r = runSystemctl({"is-active", "x.service"});
  EXPECT_EQ(r.spawnError, 0);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "active\n");
  EXPECT_EQ(r.errorOutput, "noise\n");
}

// A desktop program's manager is refused where polkit would ask for a password,
// and says why in the tool's own words.
TEST_F(FakeSystemctl, ARefusalCarriesTheToolsErrorOutput) {
  SystemdServiceManager desktop(folder_, /*askPassword=*/false);
  answer("", 1);
  ::setenv("FAKE_ERROR", "Failed to stop x.service: Interactive authentication required.", 1);
  EXPECT_FALSE(desktop.requestStop("x.service"));
  // The script's echo ends the message with a newline; the manager is expected to strip it.
  EXPECT_EQ(desktop.lastFailure(), "Failed to stop x.service: Interactive authentication required.");
  desktop.reload();
  // Compares the whole log, so it also proves that each request ran systemctl exactly once.
  EXPECT_EQ(calls(), "stop --no-ask-password --no-block x.service\ndaemon-reload --no-ask-password\n");

  SystemdServiceManager service(folder_);
  answer("", 0);
  EXPECT_TRUE(service.requestStop("y.service"));
  // Searched for rather than compared, because the log already holds the two lines of the desktop
  // manager.
  EXPECT_NE(calls().find("stop --no-block y.service\n"), std::string::npos);

  EXPECT_EQ(desktop.removeUnit("missing.service"), ENOENT);
  EXPECT_EQ(desktop.lastFailure(), "No such file or directory");
  ::setenv("PATH", "/nonexistent", 1);
  // A systemctl that cannot be started gives no answer, which must stay distinct from "not
  // stopped". There is no stderr to quote then, so the message is built from the error code.
  EXPECT_EQ(desktop.isStopped("x.service"), std::nullopt);
  EXPECT_EQ(desktop.lastFailure(), "systemctl: No such file or directory");
}

// A systemctl that hangs, with its output open or closed, is killed at the limit
// and counts as a failure.
TEST_F(FakeSystemctl, AHangingSystemctlIsKilledAtTheLimit) {
  // Both scripts exec sleep, so the sleeper takes over the shell's process and no child is left
  // holding the pipes. With the output closed, a reader sees end of file at once, so the limit
  // must also cover the wait for the exit.
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"output open", "#!/bin/sh\necho started\nexec sleep 30\n"},
      {"output closed", "#!/bin/sh\nexec >/dev/null 2>&1\nexec sleep 30\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncating the existing file keeps the 0755 mode that SetUp gave it.
    std::ofstream(folder_ + "/systemctl", std::ios::trunc) << c.script;
    auto r = runSystemctl({"stop", "x.service"}, std::chrono::milliseconds(300));
    EXPECT_EQ(r.spawnError, ETIMEDOUT);
  }
}

TEST_F(FakeSystemctl, RelativePathEntriesAreNeverSearched) {
  ::setenv("PATH", (".:relative:" + folder_).c_str(), 1);
  // From here "." really contains a systemctl, so a lookup that accepted relative entries would
  // find it and fail both checks.
  ASSERT_EQ(::chdir(folder_.c_str()), 0);
  EXPECT_EQ(findInPath("systemctl"), folder_ + "/systemctl");
  ::setenv("PATH", ".", 1);
  EXPECT_EQ(findInPath("systemctl"), "");
  // Leaves the folder before TearDown deletes it.
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(FakeSystemctl, UnitStatesAreReadFromItsAnswers) {
  SystemdServiceManager manager(folder_);
  struct Case {
    const char* answer;
    int exitCode;
    std::optional<bool> stopped;
  };
  // Word and exit code vary together: "deactivating" still counts as not stopped, "failed" counts
  // as stopped, and an empty or "unknown" answer gives no value instead of a guess.
  const Case cases[] = {{"active", 0, false},      {"deactivating", 0, false}, {"inactive", 3, true},
                        {"failed", 3, true},       {"", 1, std::nullopt},       {"unknown", 4, std::nullopt}};
  for (const auto& c : cases) {
    answer(c.answer, c.exitCode);
    EXPECT_EQ(manager.isStopped("x.service"), c.stopped) << c.answer;
  }
}

// The unit file state is asked of systemd over the system bus, never through
// systemctl; without systemd running, or without an answer, there is none.
TEST_F(FakeSystemctl, UnitFileStatesComeFromSystemdOverTheBus) {
  testsupport::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon";
  testsupport::FakeSystemd1 systemd(bus.address(), {{"on.service", "enabled"},
                                       {"off.service", "disabled"},
                                       {"gone.service", "masked"},
                                       {"plain.service", "static"}});
  ASSERT_TRUE(systemd.ok());
  const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Kept as a copy because setenv may invalidate the pointer. Afterwards the pointer only tells
  // whether the variable was set at all.
  const std::string savedAddress = saved ? saved : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  answer("enabled", 0);  // what a systemctl run would say: never asked

  SystemdServiceManager manager(folder_, /*askPassword=*/true, /*managerRuns=*/true);
  struct Case {
    const char* unit;
    std::optional<std::string> state;
  };
  const Case cases[] = {{"on.service", "enabled"},
                        {"off.service", "disabled"},
                        {"gone.service", "masked"},
                        {"plain.service", "static"},
                        {"unknown.service", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(manager.unitFileState(c.unit), c.state) << c.unit;
  // One call for each of the five cases, so the unknown unit was asked about too and not ruled out
  // beforehand.
  EXPECT_EQ(systemd.fileStateCalls(), 5);

  SystemdServiceManager withoutSystemd(folder_, /*askPassword=*/true, /*managerRuns=*/false);
  EXPECT_EQ(withoutSystemd.unitFileState("on.service"), std::nullopt);
  // The count has not moved: with managerRuns false the bus is not even asked.
  EXPECT_EQ(systemd.fileStateCalls(), 5);

  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + folder_ + "/no-bus").c_str(), 1);
  // The same manager answered a moment ago, so it must not go on using an earlier connection or
  // answer once the address leads nowhere.
  EXPECT_EQ(manager.unitFileState("on.service"), std::nullopt);

  EXPECT_EQ(calls(), "");
  if (saved)
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress.c_str(), 1);
  else
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace platform
