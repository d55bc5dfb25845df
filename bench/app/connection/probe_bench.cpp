// probeRound and probePooled against 200 echo nodes (5 ms delay) and 200 banner
// servers on 127.0.0.x. Reported latency is compared with a bare socket's round
// trip to the same node, measured in the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/clock.h"
#include "app/shared/modules/connection/probe/node_latency_prober.h"
#include "app/shared/modules/connection/probe/yarv_probe_packet.h"
#include "tests/support/probe/run_on_loop.h"
#include "tests/support/probe/ssh_banner_server.h"
#include "tests/support/probe/udp_echo_node.h"

namespace {

using namespace std::chrono_literals;
using connection::NodeLatencyProber;
using connection::NodeLatencyTarget;
using connection::NodeProbeProtocol;

constexpr int kTargets = 200;

// Gives each target its own loopback address, with last octets 1 to 200. kTargets has to stay
// small enough for i + 1 to fit one octet.
std::string nodeAddress(int i) { return "127.0.0." + std::to_string(i + 1); }

sockaddr_in socketAddress(const std::string& address, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  return addr;
}

// Bare UDP round trip to one echo node, in microseconds.
double rawUdpMicros(const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const auto to = socketAddress(address, port);
  // Built before the clock starts, so making the packet is not part of the measured trip.
  const QByteArray packet = connection::YarvProbePacket::build(connection::YarvProbePacket::makeNonce(), 1).packet;
  const auto start = std::chrono::steady_clock::now();
  ::sendto(fd, packet.constData(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // Waits at most one second. The receive after it does not block, so a lost answer yields a time
  // of about a second instead of a hang.
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, 1000);
  char buffer[64];
  ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  const auto micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  return micros;
}

// Bare TCP connect time to one server, in microseconds.
double rawTcpMicros(const std::string& address, std::uint16_t port) {
  // The socket is blocking, so connect returns when the handshake has succeeded or failed; the
  // banner is not read.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto to = socketAddress(address, port);
  const auto start = std::chrono::steady_clock::now();
  ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const auto micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  return micros;
}

// Nearest-rank percentile. The values come by copy, so sorting leaves the caller's order alone.
// With 600 values, p = 0.99 gives ceil(594) - 1 = 593, the 594th smallest; p is expected to be
// above 0.
double percentile(std::vector<double> values, double p) {
  // Without samples the counter shows NaN, which cannot be mistaken for an overhead of zero.
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

void BM_ProbeRoundUdp(benchmark::State& state) {
  std::vector<std::unique_ptr<testsupport::UdpEchoNode>> nodes;
  std::vector<NodeLatencyTarget> targets;
  for (int i = 0; i < kTargets; ++i) {
    // The nodes stay alive for the whole benchmark, and the port of each is read back from the
    // node for its target.
    nodes.push_back(std::make_unique<testsupport::UdpEchoNode>(
        testsupport::UdpEchoNode::Options{.address = nodeAddress(i), .delay = 5ms}));
    targets.push_back({"n" + std::to_string(i), QString::fromStdString(nodeAddress(i)), nodes.back()->port(),
                       NodeProbeProtocol::udp, "n" + std::to_string(i)});
  }
  std::vector<double> overheads;
  double answered = 0;
  for (auto _ : state) {
    // A new prober per iteration, so nothing carries over from the round before.
    NodeLatencyProber prober;
    auto round = testsupport::runOnLoop(prober.probeRound(targets, std::nullopt));
    // The bare comparison trips run one after another and must not count towards the round's time.
    state.PauseTiming();
    // Overwritten in each iteration, so the counter tells of the last round; a round that did not
    // arrive counts as 0.
    answered = round ? static_cast<double>(round->latencies.size()) : 0;
    for (int i = 0; i < kTargets && round; ++i) {
      auto it = round->latencies.find("n" + std::to_string(i));
      // Unanswered nodes add no overhead sample. The percentiles cover answers alone, to be read
      // together with `answered`.
      if (it == round->latencies.end()) continue;
      const double raw = rawUdpMicros(nodeAddress(i), nodes[i]->port());
      // The bare time is rounded up to whole milliseconds first: 5,300 microseconds become 6, so a
      // reported 7 is an overhead of 1 and a reported 5 gives -1.
      overheads.push_back(it->second - std::ceil(raw / 1000.0));
    }
    state.ResumeTiming();
  }
  state.counters["answered"] = answered;
  state.counters["overhead_median_ms"] = percentile(overheads, 0.5);
  state.counters["overhead_p99_ms"] = percentile(overheads, 0.99);
}

void BM_ProbeRoundTcp(benchmark::State& state) {
  // The servers share these two counters, so the peak is that of the whole set and not of one
  // server. They are declared before the servers and therefore outlive them.
  std::atomic<int> open{0};
  std::atomic<int> peak{0};
  std::vector<std::unique_ptr<testsupport::SshBannerServer>> servers;
  std::vector<NodeLatencyTarget> targets;
  for (int i = 0; i < kTargets; ++i) {
    servers.push_back(std::make_unique<testsupport::SshBannerServer>(testsupport::SshBannerServer::Options{
        .address = nodeAddress(i), .sharedOpen = &open, .sharedPeak = &peak}));
    targets.push_back({"s" + std::to_string(i), QString::fromStdString(nodeAddress(i)), servers.back()->port(),
                       NodeProbeProtocol::tcp, "s" + std::to_string(i)});
  }
  std::vector<double> overheads;
  double answered = 0;
  for (auto _ : state) {
    NodeLatencyProber prober;
    auto round = testsupport::runOnLoop(prober.probeRound(targets, std::nullopt));
    state.PauseTiming();
    answered = round ? static_cast<double>(round->latencies.size()) : 0;
    for (int i = 0; i < kTargets && round; ++i) {
      auto it = round->latencies.find("s" + std::to_string(i));
      if (it == round->latencies.end()) continue;
      // The comparison is one bare connect to the same server, made after the round has ended.
      const double raw = rawTcpMicros(nodeAddress(i), servers[i]->port());
      overheads.push_back(it->second - std::ceil(raw / 1000.0));
    }
    state.ResumeTiming();
  }
  state.counters["answered"] = answered;
  // The peak is not reset between iterations, so this is the highest over the whole run.
  state.counters["peak_open_connections"] = peak.load();
  state.counters["overhead_median_ms"] = percentile(overheads, 0.5);
  state.counters["overhead_p99_ms"] = percentile(overheads, 0.99);
}

void BM_ProbePooledUdpTimerLateness(benchmark::State& state) {
  std::vector<std::unique_ptr<testsupport::UdpEchoNode>> nodes;
  std::vector<NodeLatencyTarget> targets;
  for (int i = 0; i < kTargets; ++i) {
    // Every tenth node, from 0 to 190, drops what it gets: 20 silent nodes among 180 that answer
    // after 5 ms.
    nodes.push_back(std::make_unique<testsupport::UdpEchoNode>(
        testsupport::UdpEchoNode::Options{.address = nodeAddress(i), .dropAll = i % 10 == 0, .delay = 5ms}));
    targets.push_back({"n" + std::to_string(i), QString::fromStdString(nodeAddress(i)), nodes.back()->port(),
                       NodeProbeProtocol::udp, "n" + std::to_string(i)});
  }
  double worstLateMs = 0;
  double wallMs = 0;
  for (auto _ : state) {
    NodeLatencyProber prober;
    QElapsedTimer wall;
    wall.start();
    auto expected = std::chrono::steady_clock::now() + 10ms;
    double worst = 0;
    // A 10 ms tick beside the probing shows how long other work holds up the loop. The callback
    // refers to `expected` and `worst`, so the ticker is cancelled before they go out of scope.
    kit::Timer ticker = kit::processClock().every(10ms, [&] {
      const auto now = std::chrono::steady_clock::now();
      worst = std::max(worst, std::chrono::duration<double, std::milli>(now - expected).count());
      // Counted from the actual tick, so one delay is not charged twice: a tick due at 10 ms that
      // comes at 14 is 4 late, and the next is due at 24.
      expected = now + 10ms;
    });
    auto round = testsupport::runOnLoop(prober.probePooled(targets, std::nullopt, nullptr), 60000);
    ticker.cancel();
    wallMs = static_cast<double>(wall.elapsed());
    worstLateMs = worst;
    benchmark::DoNotOptimize(round);
  }
  // Floor of the pacing: groups launch 20 ms apart while a slot is free (answered
  // nodes free theirs within ms); a silent node settles 1.5 s after its launch.
  double floorMs = 0;
  // The last silent node decides: i = 190 gives 3800 + 1500 = 5300 ms, while the last node, i =
  // 199, gives 3980 + 5 = 3985 ms.
  for (int i = 0; i < kTargets; ++i) floorMs = std::max(floorMs, i * 20.0 + (i % 10 == 0 ? 1500.0 : 5.0));
  state.counters["wall_ms"] = wallMs;
  state.counters["pacing_floor_ms"] = floorMs;
  state.counters["worst_timer_lateness_ms"] = worstLateMs;
}

// The rounds mostly wait for the network, so wall time is reported; CPU time would miss the
// waiting. Three iterations of up to 200 answers give at most 600 overhead samples.
BENCHMARK(BM_ProbeRoundUdp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeRoundTcp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration, so the counters written after the loop describe that single run.
BENCHMARK(BM_ProbePooledUdpTimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The event loop that runs the probes needs an application object; with no widgets here, the
  // core one is enough.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
