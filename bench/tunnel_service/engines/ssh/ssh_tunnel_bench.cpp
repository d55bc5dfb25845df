// Throughput and idle round trip of the SSH layer-3 tunnel between two network
// namespaces, against a plain SSH channel of the same cipher to the same node.
// Needs root. Figures: MB/s per direction, the tunnel/plain ratios, ping RTT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/support/netns.h"
#include "tests/tunnel_service/engines/ssh/service_node_process.h"
#include "tunnel_service/engines/session_keys/session_key_material.h"
#include "tunnel_service/engines/ssh/ssh_tunnel_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::ServiceNodeProcess;
using testsupport::TestNetns;

constexpr const char* kNodeIp = "10.99.0.1";
constexpr long long kBulkBytes = 256ll << 20;
constexpr int kIperfSeconds = 5;

std::map<std::string, double> g_results;

// The compiled node by default; ORBELAN_BENCH_SCRIPT_NODE=1 measures against the script node.
std::string nodeProgram() {
#ifdef ORBELAN_SSH_FAST_TEST_NODE
  const char* script = std::getenv("ORBELAN_BENCH_SCRIPT_NODE");
  return script && std::string(script) == "1" ? std::string() : std::string(ORBELAN_SSH_FAST_TEST_NODE);
#else
  return {};
#endif
}

// The two namespaces, the tunnel up in the client namespace, an iperf3 server
// behind the node's TUN device.
struct Rig {
  std::unique_ptr<TestNetns> client, node;
  std::unique_ptr<testsupport::ScopedNetnsEntry> enter;
  std::unique_ptr<tunnelsvc::SshTunnelEngine> engine;
  std::unique_ptr<ServiceNodeProcess> tunnelNode;
  std::mutex mutex;
  std::condition_variable cv;
  bool connected = false;
  std::string pidFile;
  std::string error;

  Rig() {
    client = std::make_unique<TestNetns>("bsc");
    node = std::make_unique<TestNetns>("bsn");
    if (!client->ok() || !node->ok() ||
        !testsupport::linkWithVeth(*client, "vc0", "10.99.0.2/24", *node, "vn0", "10.99.0.1/24")) {
      error = "namespaces";
      return;
    }
    client->ip({"route", "add", "default", "via", kNodeIp});
    enter = std::make_unique<testsupport::ScopedNetnsEntry>(*client);
    engine = std::make_unique<tunnelsvc::SshTunnelEngine>(nullptr);
    engine->setOnConnected([this] {
      std::lock_guard lock(mutex);
      connected = true;
      cv.notify_all();
    });
    ServiceNodeProcess::Options options;
    options.listen = kNodeIp;
    options.clientKey = engine->publicKey();
    options.tun = "ntun0";
    options.tunAddress = "10.77.0.1/24";
    options.program = nodeProgram();
    tunnelNode = std::make_unique<ServiceNodeProcess>(*node, options);
    if (!tunnelNode->ready()) {
      error = "node";
      return;
    }
    tunnelsvc::SshSessionConfig session;
    session.host = kNodeIp;
    session.port = std::uint16_t(tunnelNode->port());
    session.user = "yarv-client";
    session.hostKey = tunnelNode->hostKey();
    tunnelsvc::NetworkSettings network;
    network.clientIp = "10.77.0.2";
    network.serviceIp = "10.77.0.1";
    network.routes = {{"10.77.0.0", 24}};
    network.mtu = 1280;
    if (!engine->start(session, network, "orbelan_client")) {
      error = "engine start";
      return;
    }
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(15), [&] { return connected; })) {
      error = "no handshake";
      return;
    }
    pidFile = "/tmp/" + testsupport::uniqueName("orbt-iperf-", 40) + ".pid";
    node->exec({"iperf3", "-s", "-D", "-B", "10.77.0.1", "--pidfile", pidFile});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  ~Rig() {
    std::ifstream in(pidFile);
    pid_t pid = 0;
    if (in >> pid && pid > 0) kill(pid, SIGTERM);
    if (engine) engine->shutdown();
    engine.reset();
    tunnelNode.reset();
    enter.reset();
  }
};

Rig& rig() {
  static Rig instance;
  return instance;
}

double iperfMegabytesPerSecond(bool reverse) {
  std::vector<std::string> argv = {"iperf3", "-c", "10.77.0.1", "-t", std::to_string(kIperfSeconds), "-J"};
  if (reverse) argv.push_back("-R");
  auto result = rig().client->exec(argv);
  std::smatch m;
  static const std::regex received(R"re("sum_received"\s*:\s*\{[^}]*"bits_per_second"\s*:\s*([0-9.e+]+))re");
  if (!std::regex_search(result.output, m, received)) return 0;
  return std::stod(m[1]) / 8 / 1e6;
}

// Plain SSH "session" channel to a node in bulk mode, same client library and cipher.
// `chunk` bytes per channel message: 32768 for bulk, 1282 for messages the size of
// a full tunnel frame at MTU 1280 (the node's per-message cost is then the same).
double plainChannelMegabytesPerSecond(bool upload, int chunk) {
  tunnelsvc::SessionKeyMaterial keys;
  keys.generateOwnKey();
  ServiceNodeProcess::Options options;
  options.listen = kNodeIp;
  options.clientKey = keys.publicKeyText();
  options.mode = upload ? "bulk-sink" : "bulk-source";
  options.bulkBytes = chunk < 32768 ? kBulkBytes / 8 : kBulkBytes;
  options.bulkChunk = chunk;
  options.program = nodeProgram();
  const long long total = options.bulkBytes;
  ServiceNodeProcess node(*rig().node, options);
  if (!node.ready()) return 0;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(node.port()));
  inet_pton(AF_INET, kNodeIp, &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  libssh2_session_set_blocking(session, 1);
  libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, "ssh-ed25519");
  double result = 0;
  const auto& key = keys.ownKeyPem();
  if (libssh2_session_handshake(session, fd) == 0 &&
      libssh2_userauth_publickey_frommemory(session, "yarv-client", 11, nullptr, 0, key.data(), key.size(), nullptr) ==
          0) {
    if (LIBSSH2_CHANNEL* channel = libssh2_channel_open_session(session)) {
      std::vector<char> block(std::size_t(chunk), 0x55);
      long long moved = 0;
      const auto start = Clock::now();
      if (upload) {
        while (moved < total) {
          ssize_t n = libssh2_channel_write(channel, block.data(), block.size());
          if (n <= 0) break;
          moved += n;
        }
        libssh2_channel_send_eof(channel);
        libssh2_channel_wait_closed(channel);
      } else {
        for (;;) {
          ssize_t n = libssh2_channel_read(channel, block.data(), block.size());
          if (n <= 0) break;
          moved += n;
        }
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      result = moved / seconds / 1e6;
      libssh2_channel_free(channel);
    }
  }
  libssh2_session_disconnect(session, "done");
  libssh2_session_free(session);
  close(fd);
  return result;
}

void report(benchmark::State& state, const std::string& name, double value, const char* unit) {
  g_results[name] = value;
  state.counters[unit] = value;
  if (value <= 0) state.SkipWithError("no figure (see the rig set-up)");
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Also reports the engine's own CPU time (adapter receive thread and session
// thread) per tunnelled packet, to tell its cost from the node's.
void tunnelRun(benchmark::State& state, const char* name, bool reverse) {
  auto& engine = *rig().engine;
  const double cpuBefore = processCpuSeconds();
  const auto bytesBefore = engine.rxBytes() + engine.txBytes();
  const double mbps = iperfMegabytesPerSecond(reverse);
  const double cpu = processCpuSeconds() - cpuBefore;
  const double packets = double(engine.rxBytes() + engine.txBytes() - bytesBefore) / 1280.0;
  report(state, name, mbps, "MB/s");
  if (packets > 0) state.counters["engine_cpu_us_per_full_packet"] = cpu * 1e6 / packets;
  state.counters["engine_cpu_share"] = cpu / kIperfSeconds;
}

void BM_TunnelUpload(benchmark::State& state) {
  if (!rig().error.empty()) return state.SkipWithError(rig().error.c_str());
  for (auto _ : state) tunnelRun(state, "tunnel up", false);
}
void BM_TunnelDownload(benchmark::State& state) {
  if (!rig().error.empty()) return state.SkipWithError(rig().error.c_str());
  for (auto _ : state) tunnelRun(state, "tunnel down", true);
}
void BM_PlainChannelUpload(benchmark::State& state) {
  if (!rig().error.empty()) return state.SkipWithError(rig().error.c_str());
  const int chunk = int(state.range(0));
  for (auto _ : state)
    report(state, chunk == 32768 ? "plain up" : "plain up frame-sized", plainChannelMegabytesPerSecond(true, chunk),
           "MB/s");
}
void BM_PlainChannelDownload(benchmark::State& state) {
  if (!rig().error.empty()) return state.SkipWithError(rig().error.c_str());
  const int chunk = int(state.range(0));
  for (auto _ : state)
    report(state, chunk == 32768 ? "plain down" : "plain down frame-sized",
           plainChannelMegabytesPerSecond(false, chunk), "MB/s");
}
// One ping a second, so each finds the pump idle. Average, median and maximum in ms.
struct PingFigures {
  double avg = 0, median = 0, max = 0;
};
PingFigures pingFigures(const std::string& target) {
  auto out = rig().client->exec({"ping", "-c", "10", "-i", "1", target}).output;
  if (std::getenv("ORBELAN_BENCH_VERBOSE")) std::fprintf(stderr, "%s\n", out.c_str());
  PingFigures f;
  std::vector<double> times;
  static const std::regex one(R"(time=([0-9.]+) ms)");
  for (std::sregex_iterator it(out.begin(), out.end(), one), end; it != end; ++it) times.push_back(std::stod((*it)[1]));
  if (times.empty()) return f;
  std::sort(times.begin(), times.end());
  f.median = times[times.size() / 2];
  f.max = times.back();
  for (double t : times) f.avg += t / double(times.size());
  return f;
}

void BM_IdlePingRoundTrip(benchmark::State& state) {
  if (!rig().error.empty()) return state.SkipWithError(rig().error.c_str());
  for (auto _ : state) {
    const PingFigures f = pingFigures("10.77.0.1");
    report(state, "ping avg ms", f.avg, "avg_ms");
    g_results["ping median ms"] = f.median;
    state.counters["median_ms"] = f.median;
    state.counters["max_ms"] = f.max;
  }
}

// The same namespaces without the tunnel: what the machine itself adds.
void BM_IdlePingRoundTripWithoutTunnel(benchmark::State& state) {
  if (!rig().error.empty()) return state.SkipWithError(rig().error.c_str());
  for (auto _ : state) report(state, "plain ping avg ms", pingFigures(kNodeIp).avg, "avg_ms");
}

BENCHMARK(BM_TunnelUpload)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TunnelDownload)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlainChannelUpload)->Arg(32768)->Arg(1282)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlainChannelDownload)->Arg(32768)->Arg(1282)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdlePingRoundTrip)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdlePingRoundTripWithoutTunnel)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "needs root (TUN devices and network namespaces)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto ratio = [](const char* tunnel, const char* plain) {
    return g_results[plain] > 0 ? 100.0 * g_results[tunnel] / g_results[plain] : 0.0;
  };
  std::printf("\nclient->node: tunnel %.1f MB/s, plain channel %.1f MB/s, ratio %.0f%%\n", g_results["tunnel up"],
              g_results["plain up"], ratio("tunnel up", "plain up"));
  std::printf("node->client: tunnel %.1f MB/s, plain channel %.1f MB/s, ratio %.0f%%\n", g_results["tunnel down"],
              g_results["plain down"], ratio("tunnel down", "plain down"));
  std::printf("with frame-sized channel messages: client->node ratio %.0f%% (plain %.1f MB/s), node->client ratio %.0f%% (plain %.1f MB/s)\n",
              ratio("tunnel up", "plain up frame-sized"), g_results["plain up frame-sized"],
              ratio("tunnel down", "plain down frame-sized"), g_results["plain down frame-sized"]);
  std::printf("idle ping round trip through the tunnel: %.3f ms average, %.3f ms median (%.3f ms between the namespaces without it)\n",
              g_results["ping avg ms"], g_results["ping median ms"], g_results["plain ping avg ms"]);
  benchmark::Shutdown();
  return 0;
}
