// TCP throughput through a WireGuard tunnel run by the engine, against the same
// transfer over the bare veth between the two namespaces (needs root).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_dns_backend.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"
#include "tests/tunnel_service/engines/wireguard/wireguard_peer_fixture.h"
#include "platform/netlink/net_layer.h"
#include "tunnel_service/engines/wireguard/wireguard_engine.h"
#include "tunnel_service/engines/wireguard/wireguard_engine_default_system.h"

namespace {

using tunnelsvc::testing::WireGuardPeerFixture;

constexpr int kSeconds = 5;

// A one-shot iperf3 server in a namespace; ended by its pid if it is still there.
class IperfServer {
 public:
  IperfServer(const testsupport::TestNetns& ns, const std::string& bind, const std::string& port)
      : args_{"/usr/sbin/ip", "netns", "exec", ns.name(), "/usr/bin/iperf3", "-s", "-1", "-B", bind, "-p", port} {
    start();
  }
  ~IperfServer() { end(); }
  // A transfer that broke off has used up the one-shot server: start another.
  void restartIfGone() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      start();
    }
  }

 private:
  void start() {
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      freopen("/dev/null", "w", stdout);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::vector<std::string> args_;
  pid_t pid_ = -1;
};

// Received bits per second of one transfer from `from` to `address`; 0 when no
// transfer completed. iperf3 -J exits 0 even when it could not connect, so only
// a report with a summary and no "error" counts; anything else is tried again.
double transfer(const testsupport::TestNetns& from, const testsupport::TestNetns& to, const std::string& address,
                const std::string& port) {
  IperfServer server(to, address, port);
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto result = from.exec({"iperf3", "-c", address, "-p", port, "-t", std::to_string(kSeconds), "-J"});
    auto json = nlohmann::json::parse(result.output, nullptr, false);
    if (!json.is_discarded() && json.is_object() && !json.contains("error") && json.contains("end")) {
      const auto& bits = json["end"]["sum_received"]["bits_per_second"];
      if (bits.is_number()) return bits.get<double>();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // server not listening yet
    server.restartIfGone();
  }
  return 0;
}

void BM_TunnelThroughputAgainstVeth(benchmark::State& state) {
  if (!testsupport::haveRoot()) {
    state.SkipWithError("needs root (network namespaces); run as root");
    return;
  }
  WireGuardPeerFixture net;
  if (!net.ok()) {
    state.SkipWithError("namespace set-up failed");
    return;
  }
  testsupport::ScopedNetnsEntry inside(net.client);
  auto dns = std::make_shared<testsupport::FakeDnsBackend>();
  tunnelsvc::WireGuardEngine engine(
      nullptr, tunnelsvc::defaultWireGuardEngineSystem(nullptr, tunnelsvc::NetcfgBackends{platform::makeNetlinkLayer(), dns}));
  std::string error;
  if (!engine.start(net.clientConfig("10.99.0.2", {"10.100.0.0/24"}), testsupport::uniqueName("wgb"), &error)) {
    state.SkipWithError(("engine start failed: " + error).c_str());
    return;
  }
  double tunnel = 0, veth = 0;
  for (auto _ : state) {
    tunnel = transfer(net.client, net.peer, "10.100.0.1", "5201");
    veth = transfer(net.client, net.peer, "10.99.0.2", "5202");
  }
  engine.stop();
  state.counters["tunnel_Mbit_s"] = tunnel / 1e6;
  state.counters["veth_Mbit_s"] = veth / 1e6;
  state.counters["ratio"] = veth > 0 ? tunnel / veth : 0;
}
BENCHMARK(BM_TunnelThroughputAgainstVeth)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
