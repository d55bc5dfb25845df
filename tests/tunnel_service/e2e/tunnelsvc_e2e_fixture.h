#pragma once
// The tunnelsvc program in console mode inside a client namespace, driven over
// its socket like the application drives it. The resolver is a fake on a
// private bus, so the DNS settings can be compared.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/platform/resolved/fake_resolve1_bus.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"
#include "tests/tunnel_service/e2e/service_session.h"
#include "tests/tunnel_service/engines/ssh/service_node_process.h"
#include "tests/tunnel_service/engines/wireguard/wireguard_peer_fixture.h"
#include "tests/tunnel_service/ipc_server/ipc_test_client.h"
#include "tests/tunnel_service/service/service_process.h"

namespace testsupport::e2e {

using namespace std::chrono_literals;
using testsupport::ServiceProcess;
using testsupport::ServiceSession;
using testsupport::TestNetns;

// The program's tunnel interface and its wireguard-go control socket (shared by
// every namespace: the test runs alone).
inline constexpr const char* kTunnelIf = "orbelan_client";
inline constexpr const char* kWireGuardSocket = "/var/run/wireguard/orbelan_client.sock";

inline bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

inline unsigned long long number(const std::optional<tunnelsvc::Message>& reply, const char* field) {
  return reply ? std::stoull("0" + reply->stringField(field)) : 0;
}

inline bool pings(const TestNetns& ns, const char* address) {
  return ns.exec({"ping", "-c", "3", "-i", "0.2", "-W", "3", address}).exitCode == 0;
}

// Interface indexes the resolver was told about, from its recorded calls.
inline std::set<int> linksTouched(const std::vector<std::string>& calls) {
  std::set<int> links;
  static const std::regex call("^\\w+ (\\d+)");
  for (const auto& c : calls) {
    std::smatch m;
    if (std::regex_search(c, m, call)) links.insert(std::stoi(m[1]));
  }
  return links;
}

// How the program is started: `ip netns exec` gives it the namespace's own
// /etc/netns/NAME files (its resolver file among them).
struct StartOptions {
  bool viaIpNetnsExec = false;
  std::map<std::string, std::string> env;  // on top of the test's own
};

class TunnelsvcEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ORBELAN_REQUIRE_ROOT();
    ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
    ASSERT_TRUE(resolver_.ok());
  }

  // After a failed run the program is still up: a stop signal lets it take its
  // tunnel down in order; whatever it left running in its namespace (a
  // wireguard-go child after a kill) is stopped by pid, and a control socket
  // that this run created is removed.
  void TearDown() override {
    if (program_ && !programEnded_) {
      program_->sendSignal(SIGTERM);
      programEnded_ = program_->waitExit(20s).has_value();
    }
    session_.reset();
    program_.reset();
    if (programNs_ != nullptr) {
      std::istringstream pids(testsupport::runCommand({"ip", "netns", "pids", programNs_->name()}).output);
      for (pid_t pid; pids >> pid;)
        if (pid > 0 && pid != ::getpid()) ::kill(pid, SIGKILL);
    }
    if (wireGuard_ && !wireGuardSocketBefore_) ::unlink(kWireGuardSocket);
  }

  std::string socketPath() const { return dir_.file("svc.sock"); }
  std::string rulePath() const { return dir_.file("run/tunnel-dns-rule"); }

  std::map<std::string, std::string> programEnv() const {
    return {
        {"ORBELAN_TUNNEL_SOCKET", socketPath()},
        {"ORBELAN_RESOLVED_BUS_ADDRESS", bus_.address()},
        {"ORBELAN_RESOLVED_RULE_RECORD", rulePath()},
        {"NOTIFY_SOCKET", ""},
    };
  }

  // Starts `tunnelsvc --console` inside `ns` and connects to it.
  void start(const TestNetns& ns, StartOptions options = {}) {
    if (programNs_ == nullptr) wireGuardSocketBefore_ = exists(kWireGuardSocket);
    programNs_ = &ns;
    auto env = programEnv();
    for (auto& [k, v] : options.env) env[k] = v;
    if (options.viaIpNetnsExec) {
      program_ = std::make_unique<ServiceProcess>(
          "/usr/bin/ip", std::vector<std::string>{"netns", "exec", ns.name(), TUNNELSVC_PATH, "--console"}, env);
    } else {
      testsupport::ScopedNetnsEntry inside(ns);
      ASSERT_TRUE(inside.ok());
      program_ = std::make_unique<ServiceProcess>(TUNNELSVC_PATH, std::vector<std::string>{"--console"}, env);
    }
    programEnded_ = false;
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(program_->waitForOutput("running in console mode, Ctrl+C to stop\n", 20s)) << program_->output();
    session_ = std::make_unique<ServiceSession>(socketPath());
    ASSERT_TRUE(session_->connected());
    // The log goes to the console, where a failure message can show it.
    auto logging = session_->request("setLoggingEnabled", {{"enabled", "1"}});
    ASSERT_TRUE(logging && logging->stringField("ok") == "1");
    auto fresh = session_->request("getState");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->stringField("state"), "idle");
    EXPECT_EQ(fresh->stringField("generation"), "0");
  }

  // "applyConfig" of a WireGuard tunnel to the fixture's peer; true when accepted.
  bool applyWireGuard(const std::string& generation, const std::string& allowedIps,
                      const std::string& endpointIp = "10.99.0.2", const std::string& dns = "10.100.0.53") {
    tunnelsvc::Message apply = testsupport::makeMessage(
        "applyConfig", {{"generation", generation},
                        {"provider", "wireguard"},
                        {"peerPublicKey", tunnelsvc::testing::base64Key(wireGuard_->peerKeys.publicKey)},
                        {"endpointIp", endpointIp},
                        {"endpointPort", "51821"},
                        {"allowedIps", allowedIps},
                        {"clientAddress", "10.100.0.2/32"},
                        {"serviceVirtualIp", "10.100.0.1"},
                        {"dnsServers", dns},
                        {"mtu", "1280"},
                        {"persistentKeepalive", "15"}});
    apply.blob.assign(wireGuard_->clientKeys.privateKey.begin(), wireGuard_->clientKeys.privateKey.end());
    auto accepted = session_->request(apply);
    return accepted && accepted->stringField("accepted") == "1";
  }

  // kill -9 of the program: nothing of its own clean-up runs.
  void killProgram() {
    program_->sendSignal(SIGKILL);
    programEnded_ = program_->waitExit(20s).has_value();
    ASSERT_TRUE(programEnded_);
    session_.reset();
  }

  // Everything the program printed so far; pumps its output first.
  std::string output() {
    program_->waitForOutput("\x01", 10ms);
    return program_->output();
  }

  // Index of the program's tunnel interface in `ns`, 0 when there is none.
  static unsigned tunnelIndex(const TestNetns& ns) {
    auto link = ns.ip({"-o", "link", "show", kTunnelIf});  // "<index>: <name>: ..."
    return link.exitCode == 0 ? unsigned(std::stoul("0" + link.output)) : 0;
  }

  // While connected: the resolver holds the tunnel's servers and the catch-all
  // rule for the tunnel link, and the rule record names that link.
  void expectDnsRuleOn(unsigned link, const std::string& server) {
    EXPECT_EQ(resolver_.linkState(int(link)),
              "dns=[2:" + server + "] domains=[~.:routing] default-route=true");
    std::ifstream record(rulePath());
    std::stringstream text;
    text << record.rdbuf();
    EXPECT_EQ(text.str(), "ifindex=" + std::to_string(link) + "\nname=" + kTunnelIf + "\n");
  }

  // "stop" with reason "user": stopping and stopped under `generation`, the
  // connection closes and the program exits with 0.
  void stopAsUser(const std::string& generation) {
    const size_t before = session_->events().size();
    auto stopped = session_->request("stop", {{"reason", "user"}});
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->stringField("ok"), "1");
    EXPECT_TRUE(session_->waitClosed()) << output();
    std::vector<std::string> tail(session_->events().begin() + long(before), session_->events().end());
    EXPECT_EQ(tail, (std::vector<std::string>{"stopping@" + generation, "stopped@" + generation})) << output();
    const auto exitCode = program_->waitExit(30s);
    programEnded_ = exitCode.has_value();
    EXPECT_EQ(exitCode, std::optional<int>(0)) << program_->output();
  }

  // The resolver holds nothing for any link the program touched, and the rule
  // record is gone.
  void expectDnsAsBefore() {
    const auto calls = resolver_.calls();
    for (int link : linksTouched(calls)) EXPECT_EQ(resolver_.linkState(link), "") << "link " << link;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind("RevertLink ", 0), 0u) << calls.back();
    EXPECT_FALSE(exists(rulePath()));
  }

  testsupport::TempFolder dir_;
  // The namespaces outlive the program, so that TearDown can still act in them.
  std::unique_ptr<tunnelsvc::testing::WireGuardPeerFixture> wireGuard_;
  std::unique_ptr<TestNetns> client_, node_;
  const TestNetns* programNs_ = nullptr;
  bool programEnded_ = false;
  bool wireGuardSocketBefore_ = false;
  testsupport::PrivateBus bus_;
  testsupport::FakeResolve1 resolver_{bus_.address()};
  std::unique_ptr<ServiceProcess> program_;
  std::unique_ptr<ServiceSession> session_;
};

}  // namespace testsupport::e2e
