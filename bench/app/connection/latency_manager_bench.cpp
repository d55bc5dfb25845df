// Time the node latency manager spends on the loop for one round: every node's
// partial report (merge, fold, apply, notify) plus the final round, over 200 and
// 1,000 nodes with two ports each, with one observer of the samples that reads
// one node's sample per notification. The prober's own work is not measured.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/virtual_clock.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/latency/port_sweep.h"

namespace {

using namespace std::chrono_literals;
using connection::NodeLatencyRound;

// Hands the manager's callback and completion to the benchmark.
class HandProber final : public connection::RoundProber {
 public:
  // The completer is known only to the waiting coroutine, so a round asked for here stays pending.
  // The benchmark drives its rounds through probePooled.
  kit::Task<NodeLatencyRound> probeRound(std::vector<connection::NodeLatencyTarget>,
                                         std::optional<connection::NodeLatencyBypass>) override {
    return wait(std::make_shared<kit::Completer<NodeLatencyRound>>());
  }
  kit::Task<NodeLatencyRound> probePooled(std::vector<connection::NodeLatencyTarget>,
                                          std::optional<connection::NodeLatencyBypass>, PartialFn onPartial) override {
    // Each call replaces the callback and the completer, so the benchmark always feeds the most
    // recent round. Both are unset before the first call.
    partial = std::move(onPartial);
    done = std::make_shared<kit::Completer<NodeLatencyRound>>();
    return wait(done);
  }
  void cancel() override {}

  PartialFn partial;
  std::shared_ptr<kit::Completer<NodeLatencyRound>> done;

 private:
  // The completer is taken by value: the coroutine frame keeps it alive until the round arrives,
  // even when `done` is replaced meanwhile.
  static kit::Task<NodeLatencyRound> wait(std::shared_ptr<kit::Completer<NodeLatencyRound>> completer) {
    auto future = completer->future();
    NodeLatencyRound round = co_await future;
    co_return round;
  }
};

void BM_LatencyRound(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  kit::VirtualClock clock;
  auto owned = std::make_unique<HandProber>();
  // Taken before the manager becomes the owner; valid as long as the manager lives.
  HandProber* prober = owned.get();
  connection::NodeLatencyManager manager(std::move(owned), clock,
                                         [](std::optional<app::LogLevel>, const QString&, const QString&) {});

  std::vector<connection::NodeLatencyManager::ServiceNodeInfo> list;
  std::vector<NodeLatencyRound> partials;
  NodeLatencyRound final;
  for (int i = 0; i < nodes; ++i) {
    auto& node = list.emplace_back();
    const std::string id = "node-" + std::to_string(i);
    node.set_id(id);
    // Spreads the nodes over distinct addresses with a last octet of 1 to 250: node 999 gets third
    // octet 3 and last octet 250.
    node.set_publicip("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    node.add_probeports(7000);
    node.add_probeports(7001);
    NodeLatencyRound& part = partials.emplace_back();
    for (int port : {7000, 7001}) {
      const std::string key = connection::portKey(id, port);
      // Values run from 20 to 69: node 0 gets 20 on port 7000 and 21 on 7001. None is zero, which
      // lets the check after the loop read zero as "not applied".
      part.latencies[key] = 20 + (i + port) % 50;
      part.probed.insert(key);
      // The final round is the union of the partial ones, so it repeats what they already
      // reported.
      final.latencies[key] = part.latencies[key];
      final.probed.insert(key);
    }
  }
  const std::string watched = "node-" + std::to_string(nodes / 2);
  std::int64_t reads = 0;
  auto observer = manager.samples().listen(
      [&](const auto&) { reads += manager.sampleFor(watched).latencyMs.value_or(0); });
  // This call has to start a pooled round before it returns, since the next line uses its
  // completer. That first round is finished untimed, so the measured ones begin with results in
  // place.
  manager.updateNodes(list, "net");
  prober->done->complete(final);

  for (auto _ : state) {
    // Virtual time, moved before the stopwatch starts, so it adds no real wait to the measurement.
    clock.advance(3s);
    const auto started = std::chrono::steady_clock::now();
    // Must reach probePooled before returning; otherwise the partials below would go to the
    // previous round's callback.
    manager.probeNow("bench", true);
    for (const NodeLatencyRound& part : partials) {
      prober->partial(part);
    }
    prober->done->complete(final);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    state.SetIterationTime(elapsed.count());
  }
  // Guards against timing a manager that ignored the reports.
  if (!manager.hasCompletedRoundFor("net") || manager.sampleFor(watched).latencyMs.value_or(0) == 0) {
    state.SkipWithError("the round was not applied");
  }
  benchmark::DoNotOptimize(reads);
  state.counters["partials"] = nodes;
  // The inverted rate is time divided by iterations and nodes, held in seconds: 2 ms per round
  // over 200 nodes gives 0.00001, that is 10 microseconds.
  state.counters["us_per_partial"] = benchmark::Counter(
      static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LatencyRound)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
