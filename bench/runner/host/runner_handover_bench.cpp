// Second starts with a link while a first instance runs (the runner with a stand-in
// application, offscreen): time until the first instance's application receives the
// link as "onUri", and until the second process has exited. 20 starts; the figures
// are the median and the slowest of each.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include "tests/runner/host/runner_process.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_SecondStartHandsOverALink(benchmark::State& state) {
  QTemporaryDir runtime;
  testsupport::RunnerProcess first(runtime.path(), {});
  if (!first.waitForLine("startListening: null")) {
    state.SkipWithError("the first instance did not start");
    return;
  }
  std::vector<double> arrived;
  std::vector<double> exited;
  int n = 0;
  for (auto _ : state) {
    const QString link = QStringLiteral("yarv://open?v=%1").arg(++n);
    QElapsedTimer clock;
    clock.start();
    testsupport::RunnerProcess second(runtime.path(), {link});
    if (!first.waitForLine("onUri: " + link, std::chrono::seconds(5))) {
      state.SkipWithError("a link did not arrive");
      return;
    }
    const double toLink = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (second.waitForExit() != 0) {
      state.SkipWithError("a second start failed");
      return;
    }
    const double toExit = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    arrived.push_back(toLink);
    exited.push_back(toExit);
    state.SetIterationTime(toLink / 1e3);
  }
  state.counters["link_median_ms"] = median(arrived);
  state.counters["link_max_ms"] = arrived.empty() ? 0 : *std::max_element(arrived.begin(), arrived.end());
  state.counters["exit_median_ms"] = median(exited);
  state.counters["exit_max_ms"] = exited.empty() ? 0 : *std::max_element(exited.begin(), exited.end());
}
BENCHMARK(BM_SecondStartHandsOverALink)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
