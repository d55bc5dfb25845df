// Throughput and idle round trip of the SSH layer-3 tunnel between two network
// namespaces, against a plain SSH channel of the same cipher to the same node.
// Needs root. Figures: MB/s per direction, the tunnel/plain ratios, ping RTT,
// and the engine's stop and start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/netns.h"
#include "tests/tunnel_service/engines/ssh/service_node_process.h"
#include "tunnel_service/engines/session_keys/session_key_material.h"
#include "tunnel_service/engines/ssh/ssh_tunnel_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::ServiceNodeProcess;
using testsupport::TestNetns;

constexpr const char* kNodeIp = "10.99.0.1";
constexpr int kRunSeconds = 4;
constexpr int kRounds = 5;

// ORBELAN_BENCH_ROUNDS overrides the number of rounds (for a quick look).
int rounds() {
  const char* text = std::getenv("ORBELAN_BENCH_ROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : kRounds;
}

std::map<std::string, double> g_results;

// ORBELAN_BENCH_TUN_OFFLOAD=none|write|read|both picks the TUN offloads (A/B runs);
// the product's choice by default.
platform::LinuxTunOffloads tunOffloads() {
  platform::LinuxTunOffloads offloads;
  const char* text = std::getenv("ORBELAN_BENCH_TUN_OFFLOAD");
  if (!text) return offloads;
  const std::string mode = text;
  offloads.coalesceWrites = mode == "write" || mode == "both";
  offloads.segmentReads = mode == "read" || mode == "both";
  return offloads;
}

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
  tunnelsvc::SshSessionConfig session;
  tunnelsvc::NetworkSettings network;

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
    tunnelsvc::SshTunnelEngine::System system;
    system.tunLoader = platform::linuxTunDriverLoader(tunOffloads());
    engine = std::make_unique<tunnelsvc::SshTunnelEngine>(nullptr, std::move(system));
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
    session.host = kNodeIp;
    session.port = std::uint16_t(tunnelNode->port());
    session.user = "yarv-client";
    session.hostKey = tunnelNode->hostKey();
    network.clientIp = "10.77.0.2";
    network.serviceIp = "10.77.0.1";
    network.routes = {{"10.77.0.0", 24}};
    network.mtu = 1280;
    if (!engine->start(session, network, "orbelan_client")) {
      error = "engine start";
      return;
    }
    if (!waitConnected()) {
      error = "no handshake";
      return;
    }
    pidFile = "/tmp/" + testsupport::uniqueName("orbt-iperf-", 40) + ".pid";
    node->exec({"iperf3", "-s", "-D", "-B", "10.77.0.1", "--pidfile", pidFile});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  bool waitConnected() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(15), [&] { return connected; });
  }

  // The compiled node serves one session only: a restart needs the script node.
  bool useScriptNode() {
    if (nodeProgram().empty()) return true;
    engine->stop();
    ServiceNodeProcess::Options options;
    options.listen = kNodeIp;
    options.clientKey = engine->publicKey();
    options.tun = "ntun0";
    options.tunAddress = "10.77.0.1/24";
    tunnelNode.reset();
    tunnelNode = std::make_unique<ServiceNodeProcess>(*node, options);
    if (!tunnelNode->ready()) return false;
    session.port = std::uint16_t(tunnelNode->port());
    session.hostKey = tunnelNode->hostKey();
    {
      std::lock_guard lock(mutex);
      connected = false;
    }
    return engine->start(session, network, "orbelan_client") && waitConnected();
  }

  // The engine's stop, then a start until the session is connected; ms each.
  std::pair<double, double> stopAndStart() {
    auto t0 = Clock::now();
    engine->stop();
    auto t1 = Clock::now();
    {
      std::lock_guard lock(mutex);
      connected = false;
    }
    if (!engine->start(session, network, "orbelan_client") || !waitConnected()) return {-1, -1};
    auto t2 = Clock::now();
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(),
            std::chrono::duration<double, std::milli>(t2 - t1).count()};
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

// One transfer: MB/s, MB moved, and CPU time of the SSH client and of the node.
struct Run {
  double mbps = 0;
  double megabytes = 0;
  double clientCpu = 0;  // seconds
  double nodeCpu = 0;    // seconds
  long long retransmits = -1;  // TCP retransmissions of the iperf3 sender; -1 when not known
  long long queueDrops = 0;    // packets the tunnel's outbound queue refused
};

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process, from /proc/<pid>/stat.
double childCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

// One iperf3 transfer through the tunnel. iperf3 -J exits 0 even when it could
// not connect or broke off; only a report with a summary and no "error" counts.
Run tunnelRun(bool reverse) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const double cpuBefore = processCpuSeconds();
    const double nodeBefore = childCpuSeconds(rig().tunnelNode->pid());
    const std::uint64_t dropsBefore = rig().engine->outboundQueueDrops();
    std::vector<std::string> argv = {"iperf3", "-c", "10.77.0.1", "-t", std::to_string(kRunSeconds), "-J"};
    if (reverse) argv.push_back("-R");
    auto result = rig().client->exec(argv);
    Run run;
    run.clientCpu = processCpuSeconds() - cpuBefore;
    run.nodeCpu = childCpuSeconds(rig().tunnelNode->pid()) - nodeBefore;
    run.queueDrops = (long long)(rig().engine->outboundQueueDrops() - dropsBefore);
    auto json = nlohmann::json::parse(result.output, nullptr, false);
    if (!json.is_discarded() && json.is_object() && !json.contains("error") && json.contains("end")) {
      const auto& received = json["end"]["sum_received"];
      if (received["bits_per_second"].is_number() && received["bytes"].is_number()) {
        run.mbps = received["bits_per_second"].get<double>() / 8 / 1e6;
        run.megabytes = received["bytes"].get<double>() / 1e6;
        const auto& retransmits = json["end"]["sum_sent"]["retransmits"];
        if (retransmits.is_number()) run.retransmits = retransmits.get<long long>();
        return run;
      }
    }
    std::fprintf(stderr, "iperf3 gave no result (attempt %d): %.200s\n", attempt + 1, result.output.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return {};
}

// Plain SSH "session" channel to a node in bulk mode, same client library and
// cipher, for kRunSeconds. `chunk` bytes per channel message. 32 KiB messages in
// blocking mode without TCP_NODELAY give the upper bound; 1,282-byte messages (a
// full tunnel frame at MTU 1280) with TCP_NODELAY, as the tunnel's socket has,
// give the like-for-like peer.
Run plainRun(bool upload, int chunk) {
  tunnelsvc::SessionKeyMaterial keys;
  keys.generateOwnKey();
  ServiceNodeProcess::Options options;
  options.listen = kNodeIp;
  options.clientKey = keys.publicKeyText();
  options.mode = upload ? "bulk-sink" : "bulk-source";
  options.bulkBytes = 1ll << 40;  // more than any run reads; the client ends the transfer
  options.bulkChunk = chunk;
  options.program = nodeProgram();
  ServiceNodeProcess node(*rig().node, options);
  if (!node.ready()) return {};

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (chunk < 32768) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(node.port()));
  inet_pton(AF_INET, kNodeIp, &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  libssh2_session_set_blocking(session, 1);
  libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, "ssh-ed25519");
  Run run;
  const auto& key = keys.ownKeyPem();
  if (libssh2_session_handshake(session, fd) == 0 &&
      libssh2_userauth_publickey_frommemory(session, "yarv-client", 11, nullptr, 0, key.data(), key.size(), nullptr) ==
          0) {
    if (LIBSSH2_CHANNEL* channel = libssh2_channel_open_session(session)) {
      std::vector<char> block(std::size_t(chunk), 0x55);
      long long moved = 0;
      const double cpuBefore = processCpuSeconds();
      const double nodeBefore = childCpuSeconds(node.pid());
      const auto start = Clock::now();
      const auto end = start + std::chrono::seconds(kRunSeconds);
      if (upload) {
        while (Clock::now() < end) {
          ssize_t n = libssh2_channel_write(channel, block.data(), block.size());
          if (n <= 0) break;
          moved += n;
        }
        libssh2_channel_send_eof(channel);
        libssh2_channel_wait_closed(channel);
      } else {
        while (Clock::now() < end) {
          ssize_t n = libssh2_channel_read(channel, block.data(), block.size());
          if (n <= 0) break;
          moved += n;
        }
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      run.clientCpu = processCpuSeconds() - cpuBefore;
      run.nodeCpu = childCpuSeconds(node.pid()) - nodeBefore;
      run.megabytes = double(moved) / 1e6;
      run.mbps = run.megabytes / seconds;
      if (upload) libssh2_channel_free(channel);
    }
  }
  // A download is cut off mid-stream: drop the connection rather than drain it.
  shutdown(fd, SHUT_RDWR);
  libssh2_session_free(session);
  close(fd);
  return run;
}

void report(benchmark::State& state, const std::string& name, double value, const char* unit) {
  g_results[name] = value;
  state.counters[unit] = value;
  if (value <= 0) state.SkipWithError("no figure (see the rig set-up)");
}

// What is measured, per direction, in each round.
enum Peer { kTunnel, kPlainFrame, kPlainBulk, kPeers };
const char* const kPeerNames[kPeers] = {"tunnel", "plain 1282 B", "plain 32 KiB"};

struct Series {
  std::vector<Run> runs;
  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  double mbps() const {
    std::vector<double> v;
    for (auto& r : runs) v.push_back(r.mbps);
    return median(v);
  }
  // Milliseconds of CPU per MB moved, the median over the runs.
  double clientMsPerMb() const {
    std::vector<double> v;
    for (auto& r : runs)
      if (r.megabytes > 0) v.push_back(1e3 * r.clientCpu / r.megabytes);
    return median(v);
  }
  double nodeMsPerMb() const {
    std::vector<double> v;
    for (auto& r : runs)
      if (r.megabytes > 0) v.push_back(1e3 * r.nodeCpu / r.megabytes);
    return median(v);
  }
};

Series g_series[2][kPeers];  // [download][peer]
std::string g_loadBefore, g_loadAfter;

Run measure(Peer peer, bool download) {
  switch (peer) {
    case kTunnel: return tunnelRun(download);
    case kPlainFrame: return plainRun(!download, 1282);
    default: return plainRun(!download, 32768);
  }
}

// Rounds of tunnel and plain runs, alternated (the order flips every round) so
// that a change in the machine's load falls on all of them alike.
void BM_AlternatedThroughput(benchmark::State& state) {
  if (!rig().error.empty()) return state.SkipWithError(rig().error.c_str());
  for (auto _ : state) {
    g_loadBefore = loadAverage();
    for (int round = 0; round < rounds(); ++round) {
      for (bool download : {false, true}) {
        for (int i = 0; i < kPeers; ++i) {
          const Peer peer = Peer(round % 2 == 0 ? i : kPeers - 1 - i);
          const Run run = measure(peer, download);
          g_series[download][peer].runs.push_back(run);
          std::fprintf(stderr,
                       "round %d %s %s: %.1f MB/s, %.1f MB, CPU ms/MB client %.2f node %.2f, retransmits %lld, "
                       "queue drops %lld, load %s\n",
                       round + 1, download ? "node->client" : "client->node", kPeerNames[peer], run.mbps,
                       run.megabytes, run.megabytes > 0 ? 1e3 * run.clientCpu / run.megabytes : 0,
                       run.megabytes > 0 ? 1e3 * run.nodeCpu / run.megabytes : 0, run.retransmits,
                       run.queueDrops, loadAverage().c_str());
        }
      }
    }
    g_loadAfter = loadAverage();
  }
  report(state, "tunnel up", g_series[0][kTunnel].mbps(), "tunnel_up_MB/s");
  report(state, "tunnel down", g_series[1][kTunnel].mbps(), "tunnel_down_MB/s");
  state.counters["plain_up_MB/s"] = g_series[0][kPlainBulk].mbps();
  state.counters["plain_down_MB/s"] = g_series[1][kPlainBulk].mbps();
  state.counters["plain_frame_up_MB/s"] = g_series[0][kPlainFrame].mbps();
  state.counters["plain_frame_down_MB/s"] = g_series[1][kPlainFrame].mbps();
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

// The engine stopped and started again: the stop (the adapter's receive loop
// ended, the session closed, the adapter removed) and the start until the SSH
// session is connected; medians of 10. Runs last: it leaves the script node in
// place of the compiled one.
void BM_StopAndStart(benchmark::State& state) {
  if (!rig().error.empty()) return state.SkipWithError(rig().error.c_str());
  if (!rig().useScriptNode()) return state.SkipWithError("the script node did not take over");
  for (auto _ : state) {
    std::vector<double> stops, starts;
    for (int i = 0; i < 10; ++i) {
      auto [stop, start] = rig().stopAndStart();
      if (stop < 0) return state.SkipWithError("restart failed");
      stops.push_back(stop);
      starts.push_back(start);
    }
    std::sort(stops.begin(), stops.end());
    std::sort(starts.begin(), starts.end());
    g_results["stop ms"] = (stops[4] + stops[5]) / 2;
    g_results["start ms"] = (starts[4] + starts[5]) / 2;
    state.counters["stop_ms"] = g_results["stop ms"];
    state.counters["start_ms"] = g_results["start ms"];
  }
}

BENCHMARK(BM_AlternatedThroughput)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdlePingRoundTrip)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdlePingRoundTripWithoutTunnel)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StopAndStart)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "needs root (TUN devices and network namespaces)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (bool download : {false, true}) {
    const auto& series = g_series[download];
    const double tunnel = series[kTunnel].mbps();
    auto ratio = [&](Peer peer) { return series[peer].mbps() > 0 ? 100.0 * tunnel / series[peer].mbps() : 0.0; };
    std::printf("\n%s (median of %zu alternated runs of %d s):\n", download ? "node->client" : "client->node",
                series[kTunnel].runs.size(), kRunSeconds);
    std::printf("  tunnel %.1f MB/s; plain 32 KiB %.1f MB/s (ratio %.0f%%); plain 1282 B %.1f MB/s (ratio %.0f%%)\n",
                tunnel, series[kPlainBulk].mbps(), ratio(kPlainBulk), series[kPlainFrame].mbps(), ratio(kPlainFrame));
    long long drops = 0, retransmits = 0;
    for (const Run& run : series[kTunnel].runs) {
      drops += run.queueDrops;
      retransmits += std::max(0ll, run.retransmits);
    }
    std::printf("  tunnel: %lld packets dropped in the outbound queue, %lld TCP retransmissions, all runs\n", drops,
                retransmits);
    for (int peer = 0; peer < kPeers; ++peer)
      std::printf("  CPU ms per MB, %-13s client %.2f, node %.2f\n", kPeerNames[peer], series[peer].clientMsPerMb(),
                  series[peer].nodeMsPerMb());
  }
  std::printf("load average before: %s; after: %s\n", g_loadBefore.c_str(), g_loadAfter.c_str());
  std::printf("idle ping round trip through the tunnel: %.3f ms average, %.3f ms median (%.3f ms between the namespaces without it)\n",
              g_results["ping avg ms"], g_results["ping median ms"], g_results["plain ping avg ms"]);
  std::printf("engine stop %.1f ms, start to connected %.1f ms (medians of 10)\n", g_results["stop ms"],
              g_results["start ms"]);
  benchmark::Shutdown();
  return 0;
}
