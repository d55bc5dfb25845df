// The tunnelsvc program as systemd and a terminal run it: command-line roles,
// the unit file, the notify protocol and the stop signals.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/program_trust/program_trust.h"
#include "platform/unix_socket/peer_credentials.h"

#include "platform/unix_socket/unique_fd.h"
#include "tests/tunnel_service/ipc_server/ipc_test_client.h"
#include "tests/support/private_bus/hello_only_bus.h"
#include "tests/tunnel_service/service/service_process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ServiceProcess;

// A missing file reads as empty text, so a search in it fails the expectation and needs no check
// of its own.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Returns an empty descriptor when the bind fails. A stream socket refuses connects until the
// caller also listens on it.
platform::UniqueFd bindUnix(const std::string& path, int type) {
  platform::UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

// Every test gets a fake systemctl first on PATH, its own unit folder and socket.
class TunnelsvcProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.file("bin").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir_.file("units").c_str(), 0755), 0);
    // The fake logs the arguments of each call as one line, which lets the tests check calls and
    // their order. With 2 in the counter file, two is-active calls answer "active" and write 1,
    // then 0; the third answers "inactive" with exit code 3. Without the file the unit counts as
    // stopped from the start.
    std::ofstream script(dir_.file("bin/systemctl"));
    // is-active answers "active" while the counter file holds a positive number.
    script << "#!/bin/sh\n"
           << "state=" << dir_.path() << "\n"
           << "echo \"$*\" >> \"$state/systemctl.log\"\n"
           << "case \"$1\" in\n"
           << "  is-active)\n"
           << "    n=$(cat \"$state/active\" 2>/dev/null || echo 0)\n"
           << "    if [ \"$n\" -gt 0 ]; then echo $((n-1)) > \"$state/active\"; echo active; exit 0; fi\n"
           << "    echo inactive; exit 3;;\n"
           << "  is-enabled) echo enabled; exit 0;;\n"
           << "  *) exit 0;;\n"
           << "esac\n";
    // Closed before any test runs it: this writes out the text, and Linux refuses to execute a
    // file that is still open for writing.
    script.close();
    ASSERT_EQ(::chmod(dir_.file("bin/systemctl").c_str(), 0755), 0);
    // A groupadd that records its arguments and answers "name in use" unless
    // told to succeed: the machine's own groups stay as they are.
    std::ofstream groupadd(dir_.file("bin/groupadd"));
    // The marker file groupadd-succeeds, made by a test, switches the answer to success.
    groupadd << "#!/bin/sh\n"
             << "echo \"$*\" >> " << dir_.path() << "/groupadd.log\n"
             << "[ -f " << dir_.path() << "/groupadd-succeeds ] && exit 0\n"
             << "exit 9\n";
    groupadd.close();
    ASSERT_EQ(::chmod(dir_.file("bin/groupadd").c_str(), 0755), 0);
  }

  // Settings for the child on top of the test's own environment, where an entry in `extra`
  // replaces the default of the same name. NOTIFY_SOCKET is empty, which ServiceProcess turns into
  // a removal, so a test run that was itself started by systemd does not put the program into
  // working service mode.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e = {
        {"PATH", dir_.file("bin") + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
        {"ORBELAN_SYSTEMD_UNIT_DIR", dir_.file("units")},
        {"ORBELAN_TUNNEL_SOCKET", socket()},
        {"ORBELAN_GROUPADD", dir_.file("bin/groupadd")},
        {"NOTIFY_SOCKET", ""},
    };
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  std::string socket() const { return dir_.file("svc.sock"); }
  std::string unitFile() const { return dir_.file("units/orbelan_tunnel.service"); }

  struct Run {
    int exitCode;
    std::string output;
  };
  // Runs the program to its end. -1 stands for a time-out or a failed start, since a real exit
  // code is between 0 and 255.
  Run run(const std::vector<std::string>& args) {
    ServiceProcess p(TUNNELSVC_PATH, args, env());
    auto code = p.waitExit(30s);
    return {code.value_or(-1), p.output()};
  }

  testsupport::TempFolder dir_;
};

TEST_F(TunnelsvcProgram, AnythingButTheExactRolesMeansServiceModeWhichNeedsSystemd) {
  // Near misses of the real options: wrong case, a single dash, no dash. Each must be treated like
  // no argument at all, and without a NOTIFY_SOCKET that ends with exit code 1.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--INSTALL"}, {"-console"},
                                        {"--Console"}, {"install"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    Run r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "not started by SCM; use --console for foreground mode (systemd gave no NOTIFY_SOCKET)\n");
  }
  // The wrong spellings of install must not have written a unit on their way to the error.
  EXPECT_FALSE(exists(unitFile()));
}

TEST_F(TunnelsvcProgram, InstallThenUninstallThroughSystemctl) {
  // The program refuses to install itself from a place that others than root could change, which
  // is usual for a build folder. The same check is asked here, so the test is skipped for the
  // reason --install would give.
  if (const auto trust = platform::checkRootOnlyProgram(TUNNELSVC_PATH); !trust.refusal.empty())
    GTEST_SKIP() << "--install refuses this build: " << trust.refusal;
  Run installed = run({"--install"});
  EXPECT_EQ(installed.exitCode, 0);
  EXPECT_EQ(installed.output, "installed orbelan_tunnel\n");
  // The unit names the resolved path, so the expectation has to follow symbolic links in the build
  // path as well.
  char real[PATH_MAX];
  ASSERT_NE(::realpath(TUNNELSVC_PATH, real), nullptr);
  std::string unit = readFile(unitFile());
  EXPECT_NE(unit.find("ExecStart=\"" + std::string(real) + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  // The service unit has no section for enabling because the socket unit is the one that is
  // enabled, as the systemctl calls below show.
  EXPECT_EQ(unit.find("[Install]"), std::string::npos);
  std::string socketUnit = readFile(dir_.file("units/orbelan_tunnel.socket"));
  EXPECT_NE(socketUnit.find("ListenStream=" + socket() + "\nSocketUser=root\nSocketGroup=orbelan\nSocketMode=0660\n"),
            std::string::npos)
      << socketUnit;
  // Searched as one piece, because the order counts: systemd has to reload before it knows the new
  // socket unit that is then enabled and started.
  EXPECT_NE(readFile(dir_.file("systemctl.log")).find("daemon-reload\nenable orbelan_tunnel.socket\nstart orbelan_tunnel.socket\n"),
            std::string::npos);

  // A second install succeeds but changes nothing; the unit text is compared with the first one.
  Run again = run({"--install"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.output, "service already exists\n");
  EXPECT_EQ(readFile(unitFile()), unit);

  // The temporary stream closes at the end of the statement, so the count is on disk before the
  // program starts. The unit then looks active for two is-active calls and stopped from the third
  // on.
  std::ofstream(dir_.file("active")) << "2\n";  // running, stops after the stop request
  Run removed = run({"--uninstall"});
  EXPECT_EQ(removed.exitCode, 0);
  EXPECT_EQ(removed.output, "uninstalled orbelan_tunnel\n");
  EXPECT_FALSE(exists(unitFile()));
  EXPECT_FALSE(exists(dir_.file("units/orbelan_tunnel.socket")));
  std::string calls = readFile(dir_.file("systemctl.log"));
  EXPECT_NE(calls.find("disable --now orbelan_tunnel.socket\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("stop --no-block orbelan_tunnel.service\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("daemon-reload\n"), std::string::npos) << calls;

  // Removing what is not there is a success too, so an uninstall can be repeated.
  Run missing = run({"--uninstall"});
  EXPECT_EQ(missing.exitCode, 0);
  EXPECT_EQ(missing.output, "service not installed\n");
}

TEST_F(TunnelsvcProgram, InstallCreatesTheSystemGroupWhenMissing) {
  if (const auto trust = platform::checkRootOnlyProgram(TUNNELSVC_PATH); !trust.refusal.empty())
    GTEST_SKIP() << "--install refuses this build: " << trust.refusal;
  // With the group present there is nothing to create, and the expected first line would not
  // appear.
  if (platform::lookupGroupId("orbelan")) GTEST_SKIP() << "this machine has the group already";
  std::ofstream(dir_.file("groupadd-succeeds")) << "";
  Run installed = run({"--install"});
  EXPECT_EQ(installed.exitCode, 0);
  EXPECT_EQ(installed.output,
            "created group orbelan; add users with: usermod -aG orbelan USER (then log in again)\n"
            "installed orbelan_tunnel\n");
  // The whole log is compared, so groupadd ran exactly once and with these arguments only.
  EXPECT_EQ(readFile(dir_.file("groupadd.log")), "--system orbelan\n");
}

TEST_F(TunnelsvcProgram, AProgramOthersCanChangeIsNotInstalled) {
  // A copy that the group may write: the unit would run whatever is put there as root.
  const std::string copy = dir_.file("tunnelsvc");
  {
    // The inner block closes both streams at its end. The copy is then complete, and no open
    // writer stops it from being executed.
    std::ifstream from(TUNNELSVC_PATH, std::ios::binary);
    std::ofstream to(copy, std::ios::binary);
    to << from.rdbuf();
  }
  // 0775 sets the write bit of the group, the one thing wrong with the copy when root runs the
  // test.
  ASSERT_EQ(::chmod(copy.c_str(), 0775), 0);
  ServiceProcess p(copy, {"--install"}, env());
  EXPECT_EQ(p.waitExit(), 1);
  // The reason depends on who runs the test. For root the owner is right and the mode is refused.
  // For another user both are wrong, and the message names the owner, so that is looked at before
  // the mode.
  const std::string why = ::geteuid() == 0 ? copy + " can be written by group or others (mode 0775)"
                                           : copy + " belongs to uid " + std::to_string(::geteuid()) + ", not root";
  EXPECT_EQ(p.output(), "refusing to install " + copy + ": " + why +
                            "; the service runs as root, so the program must belong to root and be writable by root "
                            "only, and so must every folder above it\n");
  // The refusal has to come before anything is written to the unit folder.
  EXPECT_FALSE(exists(unitFile()));
  EXPECT_FALSE(exists(dir_.file("units/orbelan_tunnel.socket")));
}

TEST_F(TunnelsvcProgram, InstallIntoAMissingUnitFolderFails) {
  if (const auto trust = platform::checkRootOnlyProgram(TUNNELSVC_PATH); !trust.refusal.empty())
    GTEST_SKIP() << "--install refuses this build: " << trust.refusal;
  // The folder "none" is never created, so the failure is error 2, "No such file or directory",
  // which the message gives both as number and as text.
  ServiceProcess p(TUNNELSVC_PATH, {"--install"}, env({{"ORBELAN_SYSTEMD_UNIT_DIR", dir_.file("none")}}));
  EXPECT_EQ(p.waitExit(), 1);
  EXPECT_EQ(p.output(), "OpenSCManager failed err=2 (需要管理员权限): the systemd unit folder " + dir_.file("none") +
                            " is not writable: No such file or directory\n");
}

TEST_F(TunnelsvcProgram, ConsoleModeStopsInOrderOnEachStopSignal) {
  // A new process for each signal. Exit code 0 shows that the program handled it: an unhandled
  // SIGTERM (15) would come back from waitExit as 143.
  for (int signo : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(signo));
    ServiceProcess p(TUNNELSVC_PATH, {"--console"}, env());
    // The signal is sent only after this line, so that a running service is stopped and not one
    // that is still starting.
    ASSERT_TRUE(p.waitForOutput("running in console mode, Ctrl+C to stop\n")) << p.output();
    EXPECT_TRUE(exists(socket()));
    p.sendSignal(signo);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_FALSE(exists(socket()));  // the endpoint is gone with the process
  }
}

TEST_F(TunnelsvcProgram, ConsoleModeEndsWhenItsClientGoes) {
  ServiceProcess p(TUNNELSVC_PATH, {"--console"}, env());
  ASSERT_TRUE(p.waitForOutput("running in console mode"));
  {
    testsupport::IpcTestClient client(socket());
    // A full exchange before the client leaves shows that the service had accepted it; a connect
    // alone could still be waiting in the queue.
    ASSERT_TRUE(client.sendMessage(testsupport::makeMessage("getState")));
    auto reply = client.readMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, "response");
  }
  // No signal was sent, so the end of the client at the close of the block is what ends the
  // program.
  EXPECT_EQ(p.waitExit(), 0);
}

TEST_F(TunnelsvcProgram, ConsoleModeFailsWhenTheEndpointIsTaken) {
  platform::UniqueFd other = bindUnix(socket(), SOCK_STREAM);
  ASSERT_TRUE(other.valid());
  // Listening makes the address look like a live service, because connects to it succeed; a socket
  // file that nobody listens on would refuse them.
  ASSERT_EQ(::listen(other.get(), 1), 0);
  ServiceProcess p(TUNNELSVC_PATH, {"--console"}, env());
  EXPECT_EQ(p.waitExit(), 1);
  EXPECT_EQ(p.output().find("running in console mode"), std::string::npos);
  EXPECT_EQ(p.output(), "tunnelsvc: start failed: another tunnelsvc is already running on " + socket() + "\n");
}

// A start that fails for any reason says why before it exits with 1.
TEST_F(TunnelsvcProgram, ConsoleStartFailureIsExplained) {
  // A plain file where the socket path needs a folder: creating "run" below it fails with "Not a
  // directory", for root as well.
  std::ofstream(dir_.file("not-a-folder")) << "x";
  ServiceProcess p(TUNNELSVC_PATH, {"--console"},
                   env({{"ORBELAN_TUNNEL_SOCKET", dir_.file("not-a-folder/run/svc.sock")}}));
  EXPECT_EQ(p.waitExit(), 1);
  EXPECT_EQ(p.output(), "tunnelsvc: start failed: cannot open the socket " + dir_.file("not-a-folder/run/svc.sock") +
                            ": create folder failed: Not a directory\n");
}

// A system bus that takes connects and never answers (a hung bus daemon), or takes
// the hello and then answers nothing (quietly or flooding signals), costs the start
// a bounded wait for the DNS backend's choice (300 ms for the connect and the answer
// together), not sd-bus's 90 s or 25 s, and the journal (standard error, the log
// being off) says what did not answer.
TEST_F(TunnelsvcProgram, AHungSystemBusDoesNotHoldTheStartUp) {
  // Nobody accepts on this socket, yet the kernel completes connects up to the backlog. The
  // program therefore gets a connection and then waits for an answer that does not come.
  platform::UniqueFd hung = bindUnix(dir_.file("hung-bus.sock"), SOCK_STREAM);
  ASSERT_TRUE(hung.valid());
  ASSERT_EQ(::listen(hung.get(), 16), 0);
  testsupport::HelloOnlyBus quiet(testsupport::HelloOnlyBus::After::silence);
  testsupport::HelloOnlyBus flooding(testsupport::HelloOnlyBus::After::signalFlood);
  ASSERT_TRUE(quiet.ok() && flooding.ok());
  const struct {
    const char* name;
    std::string socket;
    // The warning tells how far the start got: the bus itself is named when not even the hello was
    // answered, systemd-resolved when the bus greeted and the later question stayed open.
    std::string warning;
  } cases[] = {
      {"silent", dir_.file("hung-bus.sock"), "the system bus (socket " + dir_.file("hung-bus.sock") + ")"},
      {"hello only", quiet.path(), "systemd-resolved on the system bus (socket " + quiet.path() + ")"},
      {"hello, then a flood", flooding.path(), "systemd-resolved on the system bus (socket " + flooding.path() + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the spawn, so the measured time holds the program's own start as well as its
    // wait for the bus.
    const auto started = std::chrono::steady_clock::now();
    ServiceProcess p(TUNNELSVC_PATH, {"--console"},
                     env({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + c.socket}, {"ORBELAN_RESOLVED_BUS_ADDRESS", ""}}));
    ASSERT_TRUE(p.waitForOutput("running in console mode, Ctrl+C to stop\n", 10s)) << p.output();
    // Its 300 ms, and a margin for starting a program on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms + 2s);
    EXPECT_NE(p.output().find("[yarv-tunnel-svc] netcfg: warning: " + c.warning +
                              " did not answer within 300 ms; systemd-resolved is skipped\n"),
              std::string::npos)
        << p.output();
    // The start goes on without systemd-resolved: the file backend is chosen and the service still
    // gets to its running line.
    EXPECT_NE(p.output().find("netcfg: dns backend /etc/resolv.conf (systemd-resolved unreachable)\n"),
              std::string::npos)
        << p.output();
    p.sendSignal(SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
  }
}

// Without a running systemd, systemctl makes the unit's links and only the start
// fails: the warning says that, with systemctl's own words.
TEST_F(TunnelsvcProgram, WithoutSystemdTheSocketIsEnabledAndOnlyItsStartFails) {
  if (const auto trust = platform::checkRootOnlyProgram(TUNNELSVC_PATH); !trust.refusal.empty())
    GTEST_SKIP() << "--install refuses this build: " << trust.refusal;
  // Opening the file again empties the fake from SetUp but keeps its 0755 mode, so no chmod
  // follows.
  std::ofstream script(dir_.file("bin/systemctl"));
  // Every call but start succeeds. start prints two lines on standard error, which the warning
  // joins with "; ". The quoting around the apostrophe closes the shell string, adds one and opens
  // it again, so the text reads "Can't".
  script << "#!/bin/sh\n"
         << "echo \"$*\" >> " << dir_.path() << "/systemctl.log\n"
         << "[ \"$1\" = start ] || exit 0\n"
         << "echo 'System has not been booted with systemd as init system (PID 1). Can'\\''t operate.' >&2\n"
         << "echo 'Failed to connect to bus: Host is down' >&2\n"
         << "exit 1\n";
  script.close();
  const Run r = run({"--install"});
  // A socket that is enabled but not started still counts as installed, so the exit code stays 0.
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output,
            "warn: start orbelan_tunnel.socket failed: System has not been booted with systemd as init system (PID 1). "
            "Can't operate.; Failed to connect to bus: Host is down; it is enabled, so systemd starts it at the next "
            "boot\n"
            "installed orbelan_tunnel\n");
  EXPECT_NE(readFile(dir_.file("systemctl.log")).find("enable orbelan_tunnel.socket\nstart orbelan_tunnel.socket\n"),
            std::string::npos);
}

// Reads notify datagrams until one contains `part`; returns everything read.
std::string awaitNotify(int fd, const std::string& part, std::chrono::milliseconds timeout = 10s) {
  std::string all;
  // One deadline for all datagrams together: a steady stream of other messages cannot extend the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (all.find(part) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A time-out returns what has come so far, and the callers print it with the failed
    // expectation.
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // The bar marks the end of a datagram. A search for "STATUS=stopped|" thus finds only a
    // message that ends there, not one that goes on with a reason.
    if (n > 0) all.append(buffer, static_cast<size_t>(n)).append("|");
  }
  return all;
}

TEST_F(TunnelsvcProgram, ServiceModeReportsThroughTheNotifySocket) {
  std::string notifyPath = dir_.file("notify.sock");
  // Bound before the program starts, because a datagram sent to a path without a socket is lost to
  // its sender.
  platform::UniqueFd notify = bindUnix(notifyPath, SOCK_DGRAM);
  ASSERT_TRUE(notify.valid());
  ServiceProcess p(TUNNELSVC_PATH, {}, env({{"NOTIFY_SOCKET", notifyPath}}));
  std::string starting = awaitNotify(notify.get(), "READY=1");
  // The time is in microseconds, so 10000000 asks systemd for 10 seconds. The bar shows that this
  // message ends with it.
  EXPECT_NE(starting.find("STATUS=starting\nEXTEND_TIMEOUT_USEC=10000000|"), std::string::npos) << starting;
  ASSERT_NE(starting.find("READY=1\nSTATUS=running"), std::string::npos) << starting;
  EXPECT_TRUE(exists(socket()));

  p.sendSignal(SIGTERM);
  // Starts from an empty text: what was read up to READY is gone from the socket and does not come
  // again. The stop asks for 15 seconds.
  std::string stopping = awaitNotify(notify.get(), "STATUS=stopped");
  EXPECT_NE(stopping.find("STOPPING=1\nSTATUS=stopping\nEXTEND_TIMEOUT_USEC=15000000|"), std::string::npos)
      << stopping;
  EXPECT_NE(stopping.find("STATUS=stopped|"), std::string::npos) << stopping;
  EXPECT_EQ(p.waitExit(), 0);
  EXPECT_FALSE(exists(socket()));
}

TEST_F(TunnelsvcProgram, ServiceModeStartFailureExitsWith31AndIsNeverReady) {
  // Takes the endpoint as the console test does. Service mode answers the same failure with 31
  // instead of 1.
  platform::UniqueFd other = bindUnix(socket(), SOCK_STREAM);
  ASSERT_EQ(::listen(other.get(), 1), 0);
  std::string notifyPath = dir_.file("notify.sock");
  platform::UniqueFd notify = bindUnix(notifyPath, SOCK_DGRAM);
  ServiceProcess p(TUNNELSVC_PATH, {}, env({{"NOTIFY_SOCKET", notifyPath}}));
  EXPECT_EQ(p.waitExit(), 31);
  // Read after the exit on purpose: datagrams stay queued in the receiver's socket when the sender
  // is gone. Everything up to the stop message is collected, so a READY=1 before it could not be
  // missed.
  std::string all = awaitNotify(notify.get(), "STATUS=stopped");
  EXPECT_EQ(all.find("READY=1"), std::string::npos) << all;
  EXPECT_NE(all.find("STATUS=stopped: start failed (exit code 31)"), std::string::npos) << all;
}

}  // namespace
