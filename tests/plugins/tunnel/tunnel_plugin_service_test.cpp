// The tunnel plug-in against the real tunnelsvc program on a temporary socket:
// each channel call reaches the service as the request it maps to, the plug-in
// starts the service only where it may and only for calls that need it, and
// "wgApplyConfig" answers once the tunnel is up, failed, or after 15 s.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"
#include "platform/process_tracker/process_tracker.h"
#include "platform/systemd/unit_file.h"
#include "platform/unix_socket/peer_credentials.h"
#include "plugins/tunnel/service_requests.h"
#include "tests/platform/resolved/fake_resolve1_bus.h"
#include "tests/plugins/tunnel/plugin_rig.h"
#include "tests/support/memory_scan.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"
#include "tests/tunnel_service/engines/wireguard/wireguard_peer_fixture.h"
#include "tests/tunnel_service/ipc_server/ipc_test_client.h"
#include "tests/tunnel_service/service/service_process.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using uiengine::MethodResult;
using uiengine::Value;
using uiengine::ValueMap;

// A machine without the group "orbelan" gets one in this program's own mount
// namespace (a private copy of /etc/group), so that the service and this test
// agree on it and the machine's own groups stay as they are. Before main,
// while the program has one thread.
[[maybe_unused]] const bool kPrivateGroup = [] {
  if (::geteuid() != 0 || platform::lookupGroupId(platform::kTrustedGroup)) return false;
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  gid_t gid = 39990;
  while (::getgrgid(gid) != nullptr) ++gid;
  std::ifstream in("/etc/group");
  std::stringstream text;
  text << in.rdbuf();
  std::string copy = "/tmp/orbelan-test-group-" + std::to_string(::getpid());
  std::ofstream(copy) << text.str() << platform::kTrustedGroup << ":x:" << gid << ":\n";
  ::chmod(copy.c_str(), 0644);
  const bool mounted = ::mount(copy.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(copy.c_str());
  return mounted;
}();

// 32 bytes of 0x01: a key the service's checks take.
constexpr const char* kSomePeerKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";

std::string text(const MethodResult& result) {
  return result.ok() && result.value().string() != nullptr ? *result.value().string() : "<" + result.error().code + ">";
}

// How often `part` occurs in the file at `path`.
int occurrences(const std::string& path, const std::string& part) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  int found = 0;
  for (size_t at = all.str().find(part); at != std::string::npos; at = all.str().find(part, at + 1)) ++found;
  return found;
}

// Whether `pid` is stopped by a signal ("T" in its stat line).
bool processStopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

class TunnelPluginService : public ::testing::Test {
 protected:
  void SetUp() override {
    ORBELAN_REQUIRE_ROOT();
    ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
    ASSERT_TRUE(resolver_.ok());
  }

  void TearDown() override {
    rig_.reset();  // the service ends with its client
    if (starter_) starter_->stopAll();
  }

  std::string socketPath() const { return dir_.file("svc.sock"); }

  // Where the started services write their console (their log, once switched on).
  std::string serviceOutput() const { return dir_.file("service.out"); }

  // tunnelsvc in the foreground inside `ns`, on this test's socket and resolver.
  std::vector<std::string> serviceCommand(const TestNetns& ns) const {
    return {"/bin/sh", "-c", "exec \"$0\" \"$@\" >>'" + serviceOutput() + "' 2>&1",
            "/usr/bin/ip", "netns", "exec", ns.name(), "/usr/bin/env", "-u", "NOTIFY_SOCKET",
            "ORBELAN_TUNNEL_SOCKET=" + socketPath(), "ORBELAN_RESOLVED_BUS_ADDRESS=" + bus_.address(),
            "ORBELAN_RESOLVED_RULE_RECORD=" + dir_.file("rule"), TUNNELSVC_PATH, "--console"};
  }

  void makeRig(const TestNetns& ns, std::function<bool()> callerIsRoot = [] { return true; }) {
    starter_ = std::make_shared<CountingStarter>(serviceCommand(ns), dir_.file("started"));
    tunnelplugin::TunnelPluginOptions options;
    options.socketPath = socketPath();
    options.starter = starter_;
    options.callerIsRoot = std::move(callerIsRoot);
    rig_ = std::make_unique<PluginRig>(std::move(options));
  }

  PluginRig& rig() { return *rig_; }

  bool serviceEnded(pid_t pid, std::chrono::milliseconds limit = 30s) {
    return rig().waitFor([pid] { return platform::processEnded(pid); }, limit);
  }

  bool stagesEndWith(std::vector<std::string> tail, std::chrono::milliseconds limit = 30s) {
    return rig().waitFor(
        [&] {
          const auto& all = rig().stages();
          return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - long(tail.size()));
        },
        limit);
  }

  TempFolder dir_;
  PrivateBus bus_;
  FakeResolve1 resolver_{bus_.address()};
  std::shared_ptr<CountingStarter> starter_;
  std::unique_ptr<PluginRig> rig_;
};

TEST_F(TunnelPluginService, WithoutAServiceCallsAnswerAsAFreshServiceAndStartNothing) {
  TestNetns ns("tpf");
  ASSERT_TRUE(ns.ok());
  makeRig(ns);
  const Value fresh = tunnelplugin::freshStateAnswer();
  struct Case {
    const char* method;
    Value arguments;
    Value answer;
  };
  const std::vector<Case> cases = {
      {"sshGetState", Value(ValueMap{}), fresh},
      {"getState", Value(), fresh},
      {"stage", Value(), Value("disconnected")},
      {"stop", Value(ValueMap{{"preserveConnectionIntent", Value(false)}}), Value(true)},
      {"sshStop", Value(ValueMap{{"reason", "user"}}), Value(true)},
      {"sshStreamState", Value(ValueMap{{"state", "disconnected"}, {"generation", Value(std::int32_t{2})}}),
       Value(true)},
      {"initialize", Value(ValueMap{{"localizedDescription", "orbelan_client"}, {"win32ServiceName", "orbelan_client"}}),
       Value()},
      {"setFileLoggingEnabled", Value(ValueMap{{"enabled", Value(true)}, {"logDir", dir_.file("logs")}}), Value()},
      {"startTrafficCounter", Value(), Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    MethodResult result = rig().call(c.method, c.arguments);
    ASSERT_TRUE(result.ok()) << result.error().code << " " << result.error().message;
    EXPECT_EQ(result.value(), c.answer) << uiengine::describe(result.value());
  }
  rig().waitFor([] { return false; }, 1500ms);  // a counter tick finds no service
  EXPECT_TRUE(rig().call("stopTrafficCounter").ok());
  EXPECT_TRUE(rig().call("sshFrobnicate").isNotImplemented());
  EXPECT_TRUE(rig().streamEvents().empty());
  EXPECT_TRUE(rig().stages().empty());
  EXPECT_EQ(starter_->starts, 0);
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

TEST_F(TunnelPluginService, EachCallReachesTheServiceAsItsRequest) {
  TestNetns ns("tpm");
  ASSERT_TRUE(ns.ok());
  makeRig(ns);
  const std::string logs = dir_.file("logs");
  // Remembered before any service runs; sent first on every new connection.
  ASSERT_TRUE(rig().call("setFileLoggingEnabled",
                         Value(ValueMap{{"enabled", Value(true)}, {"accountId", "a1"}, {"logDir", logs}}))
                  .ok());

  MethodResult key = rig().call("sshGetPublicKey", Value(ValueMap{}));
  ASSERT_TRUE(key.ok()) << key.error().code << " " << key.error().message;
  EXPECT_GT(text(key).size(), 40u) << text(key);
  EXPECT_EQ(starter_->starts, 1);
  const pid_t first = starter_->lastPid();
  EXPECT_EQ(rig().call("sshGetState", Value(ValueMap{})).value(), tunnelplugin::freshStateAnswer());

  // An SSH tunnel to a node that cannot be reached: accepted, then failed.
  Value ssh(ValueMap{{"endpoint", "10.250.0.9:22"},
                     {"clientVirtualIp", "10.77.0.2"},
                     {"generation", Value(std::int32_t{3})},
                     {"hostKey", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
                     {"serviceVirtualIp", "10.77.0.1"},
                     {"proxyCidrs", "10.77.0.0/24"},
                     {"dnsServers", "10.77.0.53"},
                     {"managerIps", ""},
                     {"mtu", Value(std::int32_t{1280})}});
  MethodResult started = rig().call("sshStart", ssh);
  ASSERT_TRUE(started.ok()) << started.error().code << " " << started.error().message;
  EXPECT_EQ(started.value(), Value(true));
  ASSERT_TRUE(rig().waitFor([&] {
    const auto& s = rig().stages();
    return std::find(s.begin(), s.end(), "no_connection") != s.end();
  }));
  EXPECT_EQ(rig().stages().front(), "connecting");

  MethodResult state = rig().call("sshGetState", Value(ValueMap{}));
  ASSERT_TRUE(state.ok());
  const ValueMap& fields = *state.value().map();
  EXPECT_EQ(fields.find("generation")->toInt(), 3);
  EXPECT_NE(fields.find("needsRestart")->as<bool>(), nullptr);
  ASSERT_NE(fields.find("lastError"), nullptr);
  EXPECT_FALSE(fields.find("lastError")->string()->empty());
  EXPECT_EQ(rig().call("getState").value(), state.value());

  // Refusals carry the service's own code.
  struct Refused {
    const char* method;
    Value arguments;
    const char* code;
  };
  auto keyOf = [](size_t n) { return std::vector<std::uint8_t>(n, 7); };
  const std::vector<Refused> refusals = {
      {"wgApplyConfig", wireGuardApplyArguments(keyOf(32), kSomePeerKey, 2), "staleGeneration"},
      {"wgApplyConfig", wireGuardApplyArguments(keyOf(31), kSomePeerKey, 4), "invalidConfig"},
      {"sshStreamState", Value(ValueMap{{"generation", Value(std::int32_t{3})}}), "ipcMalformed"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.code);
    MethodResult result = rig().call(r.method, r.arguments);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, r.code) << result.error().message;
  }
  EXPECT_EQ(rig().call("sshStreamState", Value(ValueMap{{"state", "connected"}, {"generation", Value(std::int32_t{3})}}))
                .value(),
            Value(true));

  // A stop for another reason leaves the service running.
  EXPECT_EQ(rig().call("sshStop", Value(ValueMap{{"reason", "reconnect"}})).value(), Value(true));
  ASSERT_TRUE(stagesEndWith({"disconnecting", "disconnected"}));
  EXPECT_EQ(rig().call("stage").value(), Value("disconnected"));
  EXPECT_EQ((*rig().call("sshGetState", Value(ValueMap{})).value().map()->find("state")), Value("stopped"));
  EXPECT_FALSE(platform::processEnded(first));
  EXPECT_EQ(occurrences(serviceOutput(), "log directory set by app"), 1) << serviceOutput();

  // "stop" is the user's: the service ends, and nothing starts it for a state query.
  EXPECT_EQ(rig().call("stop", Value(ValueMap{{"preserveConnectionIntent", Value(false)}})).value(), Value(true));
  ASSERT_TRUE(serviceEnded(first));
  EXPECT_EQ(rig().call("sshGetState", Value(ValueMap{})).value(), tunnelplugin::freshStateAnswer());
  EXPECT_EQ(starter_->starts, 1);

  // The next call that needs it starts it again and sends the log settings again.
  MethodResult again = rig().call("sshGetPublicKey", Value(ValueMap{}));
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(starter_->starts, 2);
  EXPECT_NE(starter_->lastPid(), first);
  EXPECT_TRUE(rig().waitFor([&] { return occurrences(serviceOutput(), "log directory set by app") == 2; }, 10s));
}

// A service that dies takes its tunnel with it: the stage says so at once,
// and the next call that needs a service starts a new one.
TEST_F(TunnelPluginService, AServiceThatDiesTakesItsTunnelWithIt) {
  TestNetns ns("tpd");
  ASSERT_TRUE(ns.ok());
  makeRig(ns);
  MethodResult started = rig().call("sshStart", Value(ValueMap{{"endpoint", "10.250.0.9:22"},
                                                              {"clientVirtualIp", "10.77.0.2"},
                                                              {"generation", Value(std::int32_t{1})},
                                                              {"hostKey", "ssh-ed25519 AAAA"},
                                                              {"serviceVirtualIp", "10.77.0.1"},
                                                              {"proxyCidrs", "10.77.0.0/24"},
                                                              {"dnsServers", ""},
                                                              {"managerIps", ""},
                                                              {"mtu", Value(std::int32_t{1280})}}));
  ASSERT_EQ(started.value(), Value(true)) << started.error().message;
  ASSERT_TRUE(rig().waitFor([&] { return !rig().stages().empty() && rig().stages().back() != "disconnected"; }));
  const pid_t service = starter_->lastPid();
  ASSERT_GT(service, 0);  // 0 (none started) would signal this test's own process group
  ASSERT_EQ(::kill(service, SIGKILL), 0);
  ASSERT_TRUE(stagesEndWith({"disconnected"}));
  EXPECT_EQ(rig().call("stage").value(), Value("disconnected"));
  EXPECT_EQ(rig().call("sshGetState", Value(ValueMap{})).value(), tunnelplugin::freshStateAnswer());
  EXPECT_EQ(starter_->starts, 1);
  MethodResult key = rig().call("sshGetPublicKey", Value(ValueMap{}));
  EXPECT_TRUE(key.ok()) << key.error().message;
  EXPECT_EQ(starter_->starts, 2);
}

// Keys travel on the connection: a socket served by anyone but root gets no
// frame at all, and the plug-in starts nothing of its own beside it.
TEST_F(TunnelPluginService, AListenerOfAnotherUserIsRefused) {
  TestNetns ns("tpu");
  ASSERT_TRUE(ns.ok());
  makeRig(ns);
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::chmod(socketPath().c_str(), 0666), 0);
  // The kernel records who listens at listen() time.
  ASSERT_EQ(::seteuid(65534), 0);
  const int listened = ::listen(listener.get(), 4);
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_EQ(listened, 0);

  Value apply = wireGuardApplyArguments(std::vector<std::uint8_t>(32, 9), kSomePeerKey, 1);
  for (const char* method : {"sshGetPublicKey", "wgApplyConfig"}) {
    SCOPED_TRACE(method);
    MethodResult result = rig().call(method, std::string(method) == "wgApplyConfig" ? apply : Value(ValueMap{}));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, tunnelplugin::kUntrustedCode);
    EXPECT_NE(result.error().message.find("uid 65534"), std::string::npos) << result.error().message;
  }
  int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK);
  ASSERT_GE(fd, 0);
  char byte = 0;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed without a byte
  ::close(fd);
  EXPECT_EQ(starter_->starts, 0);
}

TEST_F(TunnelPluginService, ANormalUserIsToldHowToInstallOrJoinTheGroup) {
  TestNetns ns("tpn");
  ASSERT_TRUE(ns.ok());
  makeRig(ns, [] { return false; });
  MethodResult result = rig().call("sshGetPublicKey", Value(ValueMap{}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "tunnelServiceNotInstalled");
  EXPECT_NE(result.error().message.find("tunnelsvc --install"), std::string::npos) << result.error().message;
  EXPECT_NE(result.error().message.find("usermod -aG orbelan"), std::string::npos);
  EXPECT_EQ(starter_->starts, 0);

  // A service that runs but whose socket this user may not open: join the group.
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  ASSERT_EQ(::chmod(socketPath().c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
  ASSERT_EQ(::seteuid(65534), 0);
  MethodResult denied = rig().call("sshGetPublicKey", Value(ValueMap{}));
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().code, tunnelplugin::kAccessDeniedCode);
  EXPECT_NE(denied.error().message.find("group orbelan"), std::string::npos) << denied.error().message;
  EXPECT_EQ(starter_->starts, 0);
}

TEST_F(TunnelPluginService, WireGuardApplyAnswersOnceTheTunnelIsUp) {
  tunnelsvc::testing::WireGuardPeerFixture net;
  ASSERT_TRUE(net.ok());
  const std::string before = net.client.dumpAddressesAndRoutes();
  makeRig(net.client);
  const std::vector<std::uint8_t> key(net.clientKeys.privateKey.begin(), net.clientKeys.privateKey.end());
  const std::string peerKey = tunnelsvc::testing::base64Key(net.peerKeys.publicKey);

  MethodResult applied = rig().call("wgApplyConfig", wireGuardApplyArguments(key, peerKey, 4));
  ASSERT_TRUE(applied.ok()) << applied.error().code << " " << applied.error().message;
  EXPECT_EQ(applied.value(), Value(true));
  EXPECT_EQ(rig().stages(), (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_EQ(rig().call("stage").value(), Value("connected"));
  const std::int64_t connectedAt = rig().clock().wallNowMs();
  EXPECT_EQ(net.client.exec({"ping", "-c", "3", "-i", "0.2", "-W", "3", "10.100.0.1"}).exitCode, 0);

  // Totals each second, with the time the tunnel first came up.
  ASSERT_TRUE(rig().call("startTrafficCounter").ok());
  ASSERT_TRUE(rig().waitFor([&] { return rig().streamEvents().size() >= 2; }, 10s));
  ASSERT_TRUE(rig().call("stopTrafficCounter").ok());
  const ValueMap& earlier = *rig().streamEvents()[rig().streamEvents().size() - 2].map()->find("data")->map();
  const ValueMap& event = *rig().streamEvents().back().map();
  EXPECT_EQ(*event.find("method"), Value("updateTrafficStats"));
  const ValueMap& data = *event.find("data")->map();
  EXPECT_GT(*data.find("sentTotal")->toInt(), 3 * 84);
  EXPECT_GT(*data.find("recvTotal")->toInt(), 3 * 84);
  EXPECT_EQ(*data.find("sentIncr")->toInt(), *data.find("sentTotal")->toInt() - *earlier.find("sentTotal")->toInt());
  EXPECT_EQ(*data.find("recvIncr")->toInt(), *data.find("recvTotal")->toInt() - *earlier.find("recvTotal")->toInt());
  const ValueMap& first = *rig().streamEvents().front().map()->find("data")->map();
  EXPECT_EQ(*first.find("sentIncr")->toInt(), 0);  // the first sample is the baseline
  EXPECT_NEAR(double(*data.find("connectedAtMs")->toInt()), double(connectedAt), 2000.0);
  const size_t samples = rig().streamEvents().size();
  rig().waitFor([] { return false; }, 1500ms);
  EXPECT_EQ(rig().streamEvents().size(), samples);  // none after the stop

  // An update of the connected tunnel answers at acceptance: no state changes.
  MethodResult updated = rig().call("wgApplyConfig", wireGuardApplyArguments(key, peerKey, 5), 5s);
  ASSERT_TRUE(updated.ok()) << updated.error().code << " " << updated.error().message;
  EXPECT_EQ(updated.value(), Value(true));
  EXPECT_EQ(rig().stages().size(), 2u);

  const pid_t service = starter_->lastPid();
  EXPECT_EQ(rig().call("stop", Value(ValueMap{{"preserveConnectionIntent", Value(false)}})).value(), Value(true));
  ASSERT_TRUE(serviceEnded(service));
  // The last stage event may still be on its way when the process is gone.
  rig().waitFor([&] { return rig().stages().size() >= 4; }, 5s);
  EXPECT_EQ(rig().stages(), (std::vector<std::string>{"connecting", "connected", "disconnecting", "disconnected"}));
  EXPECT_EQ(net.client.dumpAddressesAndRoutes(), before);
}

// The application's apply call hands the raw key on and keeps nothing: while the
// apply waits for the service (held stopped here, so the wait lasts) and once it
// was answered, no whole copy of the key is in this process, which holds the
// application's and the plug-in's ends of the channel. The first apply and the
// update of the tunnel it brought up.
TEST_F(TunnelPluginService, AnAppliedKeyLeavesNoCopyInTheClientProcess) {
  TestNetns ns("tpk");
  ASSERT_TRUE(ns.ok());
  makeRig(ns);
  ASSERT_TRUE(rig().call("sshGetPublicKey", Value(ValueMap{})).ok());
  const pid_t service = starter_->lastPid();
  ASSERT_GT(service, 0);
  // A key no one else in the process has, held here only masked.
  std::vector<std::uint8_t> plain(32);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(0xa0 + 7 * i);
  const std::vector<std::uint8_t> masked = maskedForScan(plain);
  explicit_bzero(plain.data(), plain.size());
  ASSERT_EQ(countInWritableMemory(::getpid(), masked), 0);
  const auto noCopy = [&] { return countInWritableMemory(::getpid(), masked) == std::optional<int>(0); };

  yarv::TunnelPluginChannel channel(&rig().appSide());
  for (const std::int64_t generation : {1, 2}) {
    SCOPED_TRACE(generation == 1 ? "first apply" : "update of the tunnel");
    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    auto answer = std::make_shared<std::optional<yarv::TunnelCall<bool>>>();
    {
      yarv::WireGuardApplyArguments arguments;
      arguments.privateKey.resize(masked.size());
      for (std::size_t i = 0; i < masked.size(); ++i) arguments.privateKey[i] = masked[i] ^ kMemoryScanMask;
      arguments.peerPublicKey = kSomePeerKey;
      arguments.endpointIp = "10.99.0.2";
      arguments.endpointPort = 51821;
      arguments.clientAddress = "10.100.0.2/32";
      arguments.allowedIps = {"10.100.0.0/24"};
      arguments.serviceVirtualIp = "10.100.0.1";
      arguments.generation = generation;
      [](yarv::TunnelPluginChannel& c, yarv::WireGuardApplyArguments a,
         std::shared_ptr<std::optional<yarv::TunnelCall<bool>>> into) -> QCoro::Task<> {
        *into = co_await c.applyWireGuardConfig(std::move(a));
      }(channel, std::move(arguments), answer);
    }
    // The request is on its way to a service that cannot answer yet.
    const bool wiped = rig().waitFor(noCopy, 5s);
    EXPECT_FALSE(answer->has_value()) << "the apply no longer waits";
    EXPECT_TRUE(wiped) << "a copy of the key is held while the apply waits";
    ASSERT_EQ(::kill(service, SIGCONT), 0);
    ASSERT_TRUE(rig().waitFor([&] { return answer->has_value(); }, 30s)) << "no answer to the apply";
    ASSERT_TRUE((*answer)->ok()) << (*answer)->error->message;
    EXPECT_TRUE((*answer)->value);
    rig().waitFor([] { return false; }, 100ms);  // whatever was posted has run
    EXPECT_TRUE(noCopy());
  }
  EXPECT_EQ(rig().call("stop", Value(ValueMap{{"preserveConnectionIntent", Value(false)}})).value(), Value(true));
}

TEST_F(TunnelPluginService, WireGuardApplyAnswersFalseWhenTheTunnelFails) {
  // A mount namespace of this thread's own, which the service started from it
  // inherits: there wireguard-go is hidden, so the tunnel cannot start.
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  ASSERT_EQ(::mount("/dev/null", "/usr/bin/wireguard-go", nullptr, MS_BIND, nullptr), 0);
  TestNetns ns("tpx");
  ASSERT_TRUE(ns.ok());
  makeRig(ns);
  MethodResult applied =
      rig().call("wgApplyConfig", wireGuardApplyArguments(std::vector<std::uint8_t>(32, 5), kSomePeerKey, 2));
  ::umount("/usr/bin/wireguard-go");
  ASSERT_TRUE(applied.ok()) << applied.error().code << " " << applied.error().message;
  EXPECT_EQ(applied.value(), Value(false));
  EXPECT_EQ(rig().stages(), (std::vector<std::string>{"connecting", "no_connection"}));
  MethodResult state = rig().call("sshGetState", Value(ValueMap{}));
  EXPECT_EQ(*state.value().map()->find("lastError"), Value("wireguardApiMissing"));
}

TEST_F(TunnelPluginService, WireGuardApplyAnswersFalseAfter15Seconds) {
  TestNetns ns("tpt");
  ASSERT_TRUE(ns.ok());
  makeRig(ns);
  ASSERT_TRUE(rig().call("sshGetPublicKey", Value(ValueMap{})).ok());
  const pid_t service = starter_->lastPid();
  ASSERT_GT(service, 0);
  // A service that does not get to answer: neither connected nor failed comes.
  ASSERT_EQ(::kill(service, SIGSTOP), 0);
  auto pending = rig().start("wgApplyConfig", wireGuardApplyArguments(std::vector<std::uint8_t>(32, 5), kSomePeerKey, 1));
  rig().waitFor([] { return false; }, 300ms);
  rig().clock().advance(14s);
  rig().waitFor([] { return false; }, 100ms);
  EXPECT_FALSE(pending->has_value());
  rig().clock().advance(1s);
  ASSERT_TRUE(rig().waitFor([&] { return pending->has_value(); }, 5s)) << "no answer at 15 s";
  ::kill(service, SIGCONT);
  ASSERT_TRUE((*pending)->ok()) << (*pending)->error().message;
  EXPECT_EQ((*pending)->value(), Value(false));
}

// A service that stops answering cannot hold a disconnect for ever: past the
// limit the request ends as a lost connection does.
TEST_F(TunnelPluginService, OtherRequestsEndAfterTheirLimitWhenTheServiceHangs) {
  TestNetns ns("tph");
  ASSERT_TRUE(ns.ok());
  makeRig(ns);
  ASSERT_TRUE(rig().call("sshGetPublicKey", Value(ValueMap{})).ok());
  const pid_t service = starter_->lastPid();
  ASSERT_GT(service, 0);
  ASSERT_EQ(::kill(service, SIGSTOP), 0);
  // The signal takes effect a moment later: until then the service still answers.
  ASSERT_TRUE(rig().waitFor([&] { return processStopped(service); }, 5s));
  auto pending = rig().start("sshStop", Value(ValueMap{{"reason", "reconnect"}}));
  rig().waitFor([] { return false; }, 300ms);
  rig().clock().advance(tunnelplugin::kRequestAnswerLimit - 1s);
  rig().waitFor([] { return false; }, 100ms);
  EXPECT_FALSE(pending->has_value());
  rig().clock().advance(1s);
  ASSERT_TRUE(rig().waitFor([&] { return pending->has_value(); }, 5s)) << "no answer at the limit";
  ::kill(service, SIGCONT);
  EXPECT_TRUE((*pending)->ok());
}

// As installed: the service's socket is made by the service manager, owned by
// root and the group, mode 0660; a member of the group connects and the
// connect starts the service, with no privilege of the caller's own.
TEST_F(TunnelPluginService, SocketActivationStartsTheServiceForAMemberOfTheGroup) {
  auto gid = platform::lookupGroupId(platform::kTrustedGroup);
  if (!gid) GTEST_SKIP() << "no group orbelan";
  auto unit = platform::renderSocketUnit("d", "/run/orbelan/yarv-tunnel-svc.sock", platform::kTrustedGroup);
  ASSERT_TRUE(unit);
  ASSERT_NE(unit->find("SocketUser=root\nSocketGroup=orbelan\nSocketMode=0660\n"), std::string::npos);

  ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
  const std::string run = dir_.file("run");
  ASSERT_EQ(::mkdir(run.c_str(), 0750), 0);
  ASSERT_EQ(::chown(run.c_str(), 0, *gid), 0);
  const std::string socket = run + "/svc.sock";
  TestNetns ns("tps");
  ASSERT_TRUE(ns.ok());
  ServiceProcess activator("/usr/bin/ip",
                           {"netns", "exec", ns.name(), "/usr/bin/systemd-socket-activate", "-l", socket,
                            "-E", "ORBELAN_TUNNEL_SOCKET=" + socket,
                            "-E", "ORBELAN_RESOLVED_BUS_ADDRESS=" + bus_.address(),
                            "-E", "ORBELAN_RESOLVED_RULE_RECORD=" + dir_.file("rule"),
                            "-E", "NOTIFY_SOCKET=" + dir_.file("notify.sock"), TUNNELSVC_PATH},
                           {{"NOTIFY_SOCKET", ""}});
  ASSERT_TRUE(activator.waitForOutput("Listening on")) << activator.output();
  ASSERT_EQ(::chown(socket.c_str(), 0, *gid), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0660), 0);

  starter_ = std::make_shared<CountingStarter>(std::vector<std::string>{"/bin/false"}, dir_.file("started"));
  tunnelplugin::TunnelPluginOptions options;
  options.socketPath = socket;
  options.starter = starter_;  // never used: the caller is not root
  rig_ = std::make_unique<PluginRig>(std::move(options));

  // From here this program is a normal user in the group.
  std::vector<gid_t> groups(64);
  const int count = ::getgroups(int(groups.size()), groups.data());
  ASSERT_GE(count, 0);
  groups.resize(size_t(count));
  const gid_t member[] = {*gid};
  ASSERT_EQ(::setgroups(1, member), 0);
  ASSERT_EQ(::setegid(65534), 0);
  ASSERT_EQ(::seteuid(65534), 0);
  MethodResult key = rig().call("sshGetPublicKey", Value(ValueMap{}));
  MethodResult state = rig().call("sshGetState", Value(ValueMap{}));
  MethodResult stopped = rig().call("stop", Value(ValueMap{{"preserveConnectionIntent", Value(false)}}));
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_EQ(::setegid(0), 0);
  ASSERT_EQ(::setgroups(groups.size(), groups.data()), 0);

  ASSERT_TRUE(key.ok()) << key.error().code << " " << key.error().message << "\n" << activator.output();
  EXPECT_GT(text(key).size(), 40u);
  EXPECT_EQ(state.value(), tunnelplugin::freshStateAnswer());
  EXPECT_EQ(stopped.value(), Value(true));
  // The user stop ends the service, which was the activator itself.
  EXPECT_EQ(activator.waitExit(30s), std::optional<int>(0)) << activator.output();
  EXPECT_EQ(starter_->starts, 0);
}

}  // namespace
}  // namespace testsupport
