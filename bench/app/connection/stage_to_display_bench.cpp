// From a stage code sent on the tunnel plug-in's "wgstage" channel to the
// vpnDisplayState notification: channel, stage watcher, state machine, the
// observable and the log lines (into a recording hook), on the real Qt loop.
// 10,000 alternating "connected" and "disconnected" stages on an established
// connection (connected, then reconnecting after each drop); reports the median
// and the 99th percentile of the per-stage latency.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tests/support/connection/mapping_stage_monitor.h"
#include "tests/support/connection/vpn_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_StageToDisplay(benchmark::State& state) {
  constexpr int kStages = 10'000;
  for (auto _ : state) {
    testsupport::VpnRig rig;
    rig.log.line = [&rig](connection::LogLevel, const std::string& tag, const std::string& text) {
      if (rig.lines.size() > 64) rig.lines.clear();
      rig.lines.push_back(tag + "|" + text);
    };
    testsupport::MappingStageMonitor monitor{rig.log, &rig.plugin};
    {
      auto starting = monitor.startMonitoring();
      while (!starting.isReady()) QCoreApplication::processEvents();
    }
    while (!rig.wgstage.listening()) QCoreApplication::processEvents();
    {
      auto connecting = rig.vpn->start({.isReconnect = false, .userIntent = true});
      while (!connecting.isReady()) QCoreApplication::processEvents();
    }
    bool notified = false;
    Clock::time_point seen;
    auto watch = rig.controller->vpnDisplayState.listen([&](const connection::VpnDisplayState&) {
      seen = Clock::now();
      notified = true;
    });
    std::vector<double> micros;
    micros.reserve(kStages);
    for (int i = 0; i < kStages; ++i) {
      notified = false;
      const Clock::time_point sent = Clock::now();
      rig.wgstage.emitEvent(uiengine::Value(std::string(i % 2 == 0 ? "connected" : "disconnected")));
      while (!notified) QCoreApplication::processEvents();
      micros.push_back(std::chrono::duration<double, std::micro>(seen - sent).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[static_cast<std::size_t>(micros.size() * 0.99)];
    state.counters["max_us"] = micros.back();
    state.counters["stages"] = kStages;
  }
}
BENCHMARK(BM_StageToDisplay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
