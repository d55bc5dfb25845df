/*
 * Tests the userspace WireGuard backend from finding the program to driving an adapter. The search
 * and version tests use small shell scripts in temporary folders, while the process and module
 * tests mostly start the real /usr/bin/wireguard-go as root inside a throwaway network namespace.
 * WireGuardGoProcess owns one running program and its output; the module loader finds the program
 * and hands out entry points that create, configure and close adapters over the control socket.
 * Much of the checking is about endings: no process, link or socket file may remain, and an
 * unexpected end must be told apart from a requested stop.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>
#include <thread>

#include "platform/wireguard/uapi_codec.h"
#include "platform/wireguard/uapi_socket.h"
#include "platform/wireguard/wireguard_go_module.h"
#include "platform/wireguard/wireguard_go_process.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

namespace platform {
namespace {

// Relative folders are skipped even when they would resolve, so "usr/bin" and "." alone give
// ENOENT. The first call also passes over an absolute folder that does not exist. The test needs
// wireguard-go installed in /usr/bin.
TEST(WireGuardGoLocate, OnlyAbsoluteFoldersInOrder) {
  std::string path;
  EXPECT_EQ(locateWireGuardGo({"usr/bin", "/nonexistent-folder", "/usr/bin"}, &path), 0);
  EXPECT_EQ(path, "/usr/bin/wireguard-go");
  EXPECT_EQ(locateWireGuardGo({"usr/bin", "."}, &path), ENOENT);
  auto dirs = defaultWireGuardGoSearchDirs();
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs.back(), "/usr/bin");
  std::uint32_t version = 0xFFFFFFFF;
  EXPECT_EQ(queryWireGuardGoVersion("/usr/bin/wireguard-go", &version), 0);
  EXPECT_NE(version, 0xFFFFFFFFu);
}

// A program that is there but cannot be run is named with the reason, and one
// that can, further down the list, is still taken.
TEST(WireGuardGoLocate, AProgramThatCannotRunIsNamedWithItsReason) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char pattern[] = "/tmp/orbelan-wglocate-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string plain = dir + "/plain", folder = dir + "/folder", good = dir + "/good";
  // The last entry is a directory that itself bears the name wireguard-go, for the "not a regular
  // file" case.
  for (const std::string& d : {plain, folder, good, folder + "/wireguard-go"}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  std::ofstream(plain + "/wireguard-go") << "#!/bin/sh\n";
  std::ofstream(good + "/wireguard-go") << "#!/bin/sh\n";
  // The modes are set explicitly because the umask affects newly created files, and the expected
  // message quotes 0644.
  ASSERT_EQ(::chmod((plain + "/wireguard-go").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((good + "/wireguard-go").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> dirs;
    int err;
    std::string path, problem;
  };
  // With two unusable candidates the first one is reported. A folder without the program is no
  // problem worth naming: it yields ENOENT and an empty text, and does not hide a usable program
  // later in the list.
  const Case cases[] = {
      {{plain}, EACCES, "", plain + "/wireguard-go is not executable (mode 0644): Permission denied"},
      {{folder, plain}, EACCES, "", folder + "/wireguard-go is not a regular file"},
      {{dir + "/none", plain, good}, 0, good + "/wireguard-go", ""},
      {{dir + "/none"}, ENOENT, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dirs.front());
    std::string path, problem;
    EXPECT_EQ(locateWireGuardGo(c.dirs, &path, &problem), c.err);
    EXPECT_EQ(path, c.path);
    if (c.err != 0) EXPECT_EQ(problem, c.problem);
  }
  WireGuardModule module;
  // The loader passes on the same errno and puts the reason in the module's description.
  EXPECT_EQ(makeWireGuardGoLoader({plain}, nullptr)(&module), EACCES);
  EXPECT_EQ(module.description, plain + "/wireguard-go is not executable (mode 0644): Permission denied");
  std::filesystem::remove_all(dir);
}

// Stand-ins for the program: each prints a version line (or fails) and notes
// every run in a file beside it.
TEST(WireGuardGoVersion, AskedOnceReadLaterAndNeverLeftUnreaped) {
  char pattern[] = "/tmp/orbelan-wgver-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  struct Case {
    const char* name;
    const char* body;
    int err;
    std::uint32_t version;
  };
  // The version packs major into the high 16 bits and minor into the low ones: v1.12.3 gives
  // 0x0001000C, with the 3 dropped, and v0.0.20230223 gives 0. Output without a version is EPROTO.
  // A nonzero exit is ENOEXEC even though a readable version was printed.
  const Case cases[] = {
      {"release", "echo 'wireguard-go v0.0.20230223'", 0, 0x00000000},
      {"numbered", "echo 'wireguard-go v1.12.3 linux/amd64'", 0, 0x0001000C},
      {"no-version", "echo 'wireguard-go'", EPROTO, 0},
      {"failing", "echo 'wireguard-go v1.2'; exit 3", ENOEXEC, 0},
  };
  for (const Case& c : cases) {
    const std::string program = dir + "/" + c.name;
    std::ofstream(program) << "#!/bin/sh\necho run >>'" << program << ".runs'\n" << c.body << "\n";
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    // Each run appends one line to the .runs file, so the newline count is the number of runs.
    auto runs = [&] {
      std::ifstream in(program + ".runs");
      return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    };
    {
      WireGuardGoVersionQuery query(program);
      std::uint32_t first = 0xFFFFFFFF, second = 0xFFFFFFFF;
      EXPECT_EQ(query.result(&first), c.err) << c.name;
      // The second call must repeat the first outcome, errors included, without starting the
      // program again.
      EXPECT_EQ(query.result(&second), c.err) << c.name;
      if (c.err == 0) {
        EXPECT_EQ(first, c.version) << c.name;
        EXPECT_EQ(second, c.version) << c.name;
      }
      EXPECT_EQ(runs(), 1) << c.name;
    }
    // Never asked: the program still runs once and is reaped with the query.
    {
      WireGuardGoVersionQuery unasked(program);
    }
    // One run from the block above plus one from the query that was never asked.
    EXPECT_EQ(runs(), 2) << c.name;
  }
  // With WNOHANG, waitpid returns 0 while a child is still running and a pid for one waiting to be
  // reaped. Only -1 with ECHILD proves that this process has no children left at all.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  std::filesystem::remove_all(dir);
}

TEST(WireGuardGoSocket, AdapterNamesThatCannotBecomePaths) {
  // Separators and dot names could lead out of the socket folder. The 16-character name is one too
  // long, since Linux interface names hold at most 15 characters plus the terminating null.
  for (const char* bad : {"", ".", "..", "a/b", "../x", "sixteen_chars_xx", "a b"})
    EXPECT_EQ(uapiSocketPath(bad), "") << bad;
  EXPECT_EQ(uapiSocketPath("wg0"), "/var/run/wireguard/wg0.sock");
}

TEST(WireGuardGoProcessTest, RunsInTheNamespaceAndLeavesNothingBehind) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TestNetns ns("wgp");
  ASSERT_TRUE(ns.ok());
  const std::string name = testsupport::uniqueName("wgp");
  pid_t pid = 0;
  {
    // The process is declared after this entry, so it is destroyed while the thread is still
    // inside the namespace.
    testsupport::ScopedNetnsEntry inside(ns);
    ASSERT_TRUE(inside.ok());
    std::unique_ptr<WireGuardGoProcess> process;
    ASSERT_EQ(WireGuardGoProcess::start("/usr/bin/wireguard-go", name, &process), 0);
    // Kept outside the block because the process object is gone when the pid is checked.
    pid = process->pid();
    EXPECT_NE(if_nametoindex(name.c_str()), 0u);

    std::unique_ptr<WireGuardGoProcess> second;
    // The name is taken as long as the first process runs, and the second start must fail without
    // disturbing it, as the request below shows.
    EXPECT_EQ(WireGuardGoProcess::start("/usr/bin/wireguard-go", name, &second), EEXIST);

    WipedText answer;
    ASSERT_EQ(uapiGet(name, &answer), 0);
    UapiDeviceState state;
    std::string error;
    ASSERT_TRUE(decodeUapiGetAnswer(answer.view(), &state, &error)) << error;
    EXPECT_EQ(state.errorNumber, 0);

    // A request the device refuses comes back as its errno.
    WipedText bad("set=1\nlisten_port=notanumber\n\n");
    EXPECT_NE(uapiSet(name, bad), 0);

    process->stop();
    EXPECT_FALSE(process->running());
  }
  // Signal 0 only probes for existence and would still succeed on a zombie.
  EXPECT_EQ(kill(pid, 0), -1);  // reaped, not a zombie
  EXPECT_EQ(ns.ip({"link", "show", name}).exitCode == 0, false);
  EXPECT_EQ(access(uapiSocketPath(name).c_str(), F_OK), -1);
}

// The program outlives the thread that started it (the orchestrator's worker
// ends before the engine is stopped at shutdown); an end that nobody asked for
// is reported once, and the stop afterwards removes the socket file it left.
TEST(WireGuardGoProcessTest, OutlivesItsStartingThreadAndReportsItsOwnEnd) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TestNetns ns("wgk");
  ASSERT_TRUE(ns.ok());
  const std::string name = testsupport::uniqueName("wgk");
  std::unique_ptr<WireGuardGoProcess> process;
  // Entering a namespace affects only the calling thread, so the main thread stays outside and
  // looks at the link through ns.ip.
  std::thread starter([&] {
    testsupport::ScopedNetnsEntry inside(ns);
    ASSERT_TRUE(inside.ok());
    ASSERT_EQ(WireGuardGoProcess::start("/usr/bin/wireguard-go", name, &process), 0);
  });
  starter.join();
  // An ASSERT inside the lambda leaves only the lambda, so the main thread has to check for itself
  // that the start worked.
  ASSERT_TRUE(process);
  std::atomic<int> ends{0};
  process->setExitCallback([&] { ++ends; });
  // Leaves time for an end caused by the starting thread's exit to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(process->running());
  EXPECT_TRUE(uapiSocketAnswers(name));
  EXPECT_EQ(ns.ip({"link", "show", name}).exitCode, 0);
  EXPECT_EQ(ends.load(), 0);

  // SIGKILL cannot be handled, so the program gets no chance to remove its socket file.
  ASSERT_EQ(::kill(process->pid(), SIGKILL), 0);
  // Waits up to 5 seconds (500 times 10 ms) for the callback.
  for (int i = 0; i < 500 && ends.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ends.load(), 1);
  const std::string socket = uapiSocketPath(name);
  EXPECT_EQ(::access(socket.c_str(), F_OK), 0);  // left behind by the kill
  process->stop();
  EXPECT_NE(::access(socket.c_str(), F_OK), 0);
  process.reset();
  // Neither stop nor the destructor may report the same end again.
  EXPECT_EQ(ends.load(), 1);
}

// Counterpart of the test above: here the end is requested through stop, so the callback must stay
// silent through both the stop and the destruction.
TEST(WireGuardGoProcessTest, AStopIsNotReportedAsAnEnd) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TestNetns ns("wgs");
  ASSERT_TRUE(ns.ok());
  const std::string name = testsupport::uniqueName("wgs");
  testsupport::ScopedNetnsEntry inside(ns);
  ASSERT_TRUE(inside.ok());
  std::unique_ptr<WireGuardGoProcess> process;
  ASSERT_EQ(WireGuardGoProcess::start("/usr/bin/wireguard-go", name, &process), 0);
  std::atomic<int> ends{0};
  process->setExitCallback([&] { ++ends; });
  process->stop();
  process.reset();
  EXPECT_EQ(ends.load(), 0);
}

// wireguard-go's shutdown removes its link while its link-event routine may
// still ask for the link's MTU: that complaint during a stop says what it is.
// The same words while it runs (the link removed by someone else) stay its own.
TEST(WireGuardGoProcessTest, TheMtuOfItsOwnRemovedLinkIsNoErrorAtAStop) {
  ORBELAN_REQUIRE_ROOT();
  char pattern[] = "/tmp/orbelan-wgmtu-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string program = dir + "/wireguard-go";
  const std::string name = testsupport::uniqueName("wgm");
  const std::string complaint = "ERROR: (" + name +
                                ") 2026/01/01 00:00:00 Failed to load updated MTU of device: failed to get MTU of "
                                "TUN device: no such device";
  // Answers on its control socket; says the complaint at SIGUSR1, and at SIGTERM
  // before its last line.
  std::ofstream(program) << "#!/usr/bin/python3\n"
                            "import os, signal, socket, sys\n"
                            "path = '/var/run/wireguard/' + sys.argv[2] + '.sock'\n"
                            "os.makedirs('/var/run/wireguard', exist_ok=True)\n"
                            "s = socket.socket(socket.AF_UNIX)\n"
                            "s.bind(path)\n"
                            "s.listen()\n"
                            "say = lambda text: os.write(1, (text + '\\n').encode())\n"
                            "def term(*_):\n"
                            "    say(sys.argv[3])\n"
                            "    say('INFO: Shutting down')\n"
                            "    os.unlink(path)\n"
                            "    os._exit(0)\n"
                            "signal.signal(signal.SIGUSR1, lambda *_: say(sys.argv[3]))\n"
                            "signal.signal(signal.SIGTERM, term)\n"
                            "while True:\n"
                            "    s.accept()[0].close()\n";
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
  // The complaint rides along as the program's third argument.
  const std::string wrapper = dir + "/wrapper";
  std::ofstream(wrapper) << "#!/bin/sh\nexec '" << program << "' \"$@\" '" << complaint << "'\n";
  ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);

  std::unique_ptr<WireGuardGoProcess> process;
  ASSERT_EQ(WireGuardGoProcess::start(wrapper, name, &process), 0);
  std::mutex mutex;
  std::vector<std::string> lines;
  // The mutex lets the sink add lines while this thread polls the count, whichever thread the sink
  // is called on.
  process->setOutputSink([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return lines.size();
  };
  ASSERT_GT(process->pid(), 0);
  ASSERT_EQ(::kill(process->pid(), SIGUSR1), 0);
  // The first complaint has to be recorded before the stop begins; otherwise it could no longer
  // count as one made during normal running.
  for (int i = 0; i < 500 && count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  process->stop();
  process.reset();  // every line read
  // The same text was printed twice: the copy from SIGUSR1 stays word for word, and the one from
  // the stop is replaced by the explanation. The program's last line shows that output is still
  // read to its end during a stop.
  EXPECT_EQ(lines, (std::vector<std::string>{complaint,
                                             "wireguard-go asked for the MTU of its link after its own shutdown "
                                             "had removed the link (a race inside wireguard-go's stop; nothing "
                                             "is lost)",
                                             "INFO: Shutting down"}));
  std::filesystem::remove_all(dir);
}

// Walks one adapter through its life using only the module's entry points: create, open a second
// handle, bring up, configure, read back, close. The order matters, as the adapter must still be
// Down before it is first set Up.
TEST(WireGuardGoModuleTest, EntryPointsDriveARealAdapter) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TestNetns ns("wgm");
  ASSERT_TRUE(ns.ok());
  const std::string name = testsupport::uniqueName("wgm");
  testsupport::ScopedNetnsEntry inside(ns);
  ASSERT_TRUE(inside.ok());

  WireGuardModule module;
  ASSERT_EQ(makeWireGuardGoLoader({"/usr/bin"}, nullptr)(&module), 0);
  const auto& e = module.entryPoints;
  WireGuardAdapterHandle adapter = 0;
  ASSERT_EQ(e.WireGuardCreateAdapter(name, "Orbelan", {}, &adapter), 0);

  WireGuardAdapterHandle opened = 0;
  ASSERT_EQ(e.WireGuardOpenAdapter(name, &opened), 0);
  e.WireGuardCloseAdapter(opened);  // closing an opened handle keeps the adapter
  EXPECT_NE(if_nametoindex(name.c_str()), 0u);

  std::uint64_t ifIndex = 0;
  ASSERT_EQ(e.WireGuardGetAdapterLUID(adapter, &ifIndex), 0);
  // The LUID entry point delivers the kernel's interface index here.
  EXPECT_EQ(ifIndex, if_nametoindex(name.c_str()));

  // Starts as the opposite of the expected value, so a call that wrote nothing would be noticed.
  WireGuardAdapterState state = WireGuardAdapterState::Up;
  ASSERT_EQ(e.WireGuardGetAdapterState(adapter, &state), 0);
  EXPECT_EQ(state, WireGuardAdapterState::Down);
  ASSERT_EQ(e.WireGuardSetAdapterState(adapter, WireGuardAdapterState::Up), 0);
  ASSERT_EQ(e.WireGuardGetAdapterState(adapter, &state), 0);
  EXPECT_EQ(state, WireGuardAdapterState::Up);

  WipedText request;
  UapiSetWriter w(&request);
  WireGuardKeyBytes key{};
  key.fill(0x42);
  w.privateKey(key);
  w.replacePeers();
  // From here on the array holds the peer's key, which is what the comparison with the answer
  // relies on.
  key.fill(0x07);
  w.peer(key);
  w.persistentKeepalive(25);
  w.replaceAllowedIps();
  w.allowedIpv4({10, 1, 0, 0}, 16);
  w.finish();
  ASSERT_EQ(e.WireGuardSetConfiguration(adapter, request), 0);
  WipedText answer;
  ASSERT_EQ(e.WireGuardGetConfiguration(adapter, &answer), 0);
  UapiDeviceState device;
  // The error text is optional; null is passed when nobody wants it.
  ASSERT_TRUE(decodeUapiGetAnswer(answer.view(), &device, nullptr));
  ASSERT_EQ(device.peers.size(), 1u);
  EXPECT_EQ(device.peers[0].publicKey, key);
  EXPECT_EQ(device.peers[0].persistentKeepalive, 25);
  EXPECT_EQ(device.peers[0].allowedIps, std::vector<std::string>{"10.1.0.0/16"});

  // Unlike the opened handle, the handle from the creation owns the adapter: closing it removes
  // the link, and the name can no longer be opened.
  e.WireGuardCloseAdapter(adapter);
  EXPECT_EQ(if_nametoindex(name.c_str()), 0u);
  EXPECT_NE(e.WireGuardOpenAdapter(name, &opened), 0);
}

TEST(WireGuardGoModuleTest, UnloadingEndsEveryAdapter) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TestNetns ns("wgu");
  ASSERT_TRUE(ns.ok());
  const std::string name = testsupport::uniqueName("wgu");
  testsupport::ScopedNetnsEntry inside(ns);
  WireGuardEntryPoints e;
  {
    WireGuardModule module;
    ASSERT_EQ(makeWireGuardGoLoader({"/usr/bin"}, nullptr)(&module), 0);
    EXPECT_EQ(module.description, "userspace wireguard-go at /usr/bin/wireguard-go");
    // Copied so that the entry points can still be called after the module has been destroyed.
    // They must then answer ESHUTDOWN and start nothing.
    e = module.entryPoints;
    WireGuardAdapterHandle adapter = 0;
    // The adapter is deliberately not closed; the module's destruction at the end of this block
    // has to end it.
    ASSERT_EQ(e.WireGuardCreateAdapter(name, "Orbelan", {}, &adapter), 0);
  }
  // Stopped right after its start: no interface and no socket file stay behind.
  EXPECT_EQ(if_nametoindex(name.c_str()), 0u);
  EXPECT_EQ(access(uapiSocketPath(name).c_str(), F_OK), -1);
  WireGuardAdapterHandle adapter = 0;
  EXPECT_EQ(e.WireGuardCreateAdapter(name, "Orbelan", {}, &adapter), ESHUTDOWN);
  WireGuardModule none;
  EXPECT_EQ(makeWireGuardGoLoader({"/nonexistent-folder", "/nonexistent-too"}, nullptr)(&none), ENOENT);
  // When no folder has the program, the description lists the searched folders joined by colons.
  EXPECT_EQ(none.description, "no wireguard-go in /nonexistent-folder:/nonexistent-too");
}

// A program that ends during its start (a broken /dev/net/tun, for one) is
// described with its file, how it ended and its own last lines.
TEST(WireGuardGoModuleTest, AProgramThatEndsAtStartIsDescribed) {
  char pattern[] = "/tmp/orbelan-wgend-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string program = dir + "/wireguard-go";
  struct Case {
    const char* name;
    const char* body;
    std::string ending;
  };
  // The first script writes to both output streams and ends without a newline; all three lines
  // must appear, joined by " | ". The second kills its own shell, so the ending names the signal
  // and says that there was no output.
  const Case cases[] = {
      {"exits with a message",
       "echo 'INFO: (wg) Starting'\n"
       "echo 'ERROR: (wg) Failed to create TUN device: inappropriate ioctl for device' >&2\n"
       "printf 'no line end'\nexit 1",
       "exit status 1; its last lines: INFO: (wg) Starting | ERROR: (wg) Failed to create TUN device: "
       "inappropriate ioctl for device | no line end"},
      {"killed without a word", "kill -KILL $$", "signal 9 (Killed); it wrote nothing"},
  };
  const std::string name = testsupport::uniqueName("wge");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers --version properly before anything else, so loading succeeds and the failure comes
    // only when an adapter is created.
    std::ofstream(program) << "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'wireguard-go v0.0.20230223'; exit 0; }\n"
                           << c.body << "\n";
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    std::mutex mutex;
    std::vector<std::string> lines;
    // Declared after the mutex and the lines that its log callback refers to, so it is destroyed
    // before them.
    WireGuardModule module;
    ASSERT_EQ(makeWireGuardGoLoader({dir}, [&](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    })(&module), 0);
    WireGuardAdapterHandle adapter = 0;
    EXPECT_EQ(module.entryPoints.WireGuardCreateAdapter(name, "Orbelan", {}, &adapter), EIO);
    // A failed creation leaves the handle at 0.
    EXPECT_EQ(adapter, 0u);
    std::lock_guard lock(mutex);
    // Exactly one line reaches the log: the program's own output is folded into the description,
    // not delivered separately.
    EXPECT_EQ(lines, std::vector<std::string>{program + " for link " + name + " ended during its start with " +
                                              c.ending});
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
