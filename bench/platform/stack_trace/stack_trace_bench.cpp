// The cost of a stack trace where it is taken: the first one of a process (each
// sample a fresh process, this program again with "--child") and later ones in the
// same process. The program links the whole desktop application, so its symbol
// table and debugging information are those of `orbelan`. Reports the time on the
// calling thread (wall and processor time) and how much the resident memory grew
// and stayed grown.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ctime>
#include <string>
#include <vector>

#include "platform/stack_trace/stack_trace.h"
#include "runner/desktop_app/desktop_application.h"

namespace {

constexpr int kProcesses = 10;

long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  return -1;
}

// A few frames of its own, as a caught failure has.
__attribute__((noinline)) std::string traceFromDepth(int depth) {
  if (depth > 0) {
    std::string text = traceFromDepth(depth - 1);
    benchmark::DoNotOptimize(text.data());
    return text;
  }
  return platform::currentStackTrace();
}

long long threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One first trace; prints "ns <n> cpu_ns <c> rss_before_kb <a> rss_after_kb <b> frames <k>".
int runChild() {
  // Keeps the application in the program, as in `orbelan`.
  volatile auto keep = &runner::desktopApplicationStart;
  (void)keep;
  const long before = statusKb("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  const long long cpuStart = threadCpuNs();
  const std::string trace = traceFromDepth(8);
  const long long cpuNs = threadCpuNs() - cpuStart;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  const long after = statusKb("VmRSS");
  std::printf("ns %lld cpu_ns %lld rss_before_kb %ld rss_after_kb %ld frames %zu\n", static_cast<long long>(ns), cpuNs,
              before, after,
              static_cast<std::size_t>(std::count(trace.begin(), trace.end(), '\n') + 1));
  if (std::getenv("ORBELAN_BENCH_PRINT_TRACE")) std::fprintf(stderr, "%s\n", trace.c_str());
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_FirstTraceInFreshProcess(benchmark::State& state) {
  const QString self = QCoreApplication::applicationFilePath();
  std::vector<double> times, cpuTimes, growth;
  for (auto _ : state) {
    for (int i = 0; i < kProcesses; ++i) {
      QProcess child;
      child.start(self, {QStringLiteral("--child")});
      if (!child.waitForFinished(60'000) || child.exitCode() != 0) {
        state.SkipWithError("child failed");
        return;
      }
      long long ns = 0, cpuNs = 0;
      long before = 0, after = 0;
      std::size_t frames = 0;
      if (std::sscanf(child.readAllStandardOutput().constData(),
                      "ns %lld cpu_ns %lld rss_before_kb %ld rss_after_kb %ld frames %zu", &ns, &cpuNs, &before, &after,
                      &frames) != 5) {
        state.SkipWithError("unreadable child output");
        return;
      }
      times.push_back(double(ns) / 1e6);
      cpuTimes.push_back(double(cpuNs) / 1e6);
      growth.push_back(double(after - before));
      state.counters["frames"] = double(frames);
    }
  }
  state.counters["first_trace_ms_median"] = median(times);
  state.counters["first_trace_ms_max"] = *std::max_element(times.begin(), times.end());
  state.counters["first_trace_cpu_ms_median"] = median(cpuTimes);
  state.counters["rss_growth_kb_median"] = median(growth);
  state.counters["rss_growth_kb_max"] = *std::max_element(growth.begin(), growth.end());
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load"] = load[0];
}
BENCHMARK(BM_FirstTraceInFreshProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LaterTrace(benchmark::State& state) {
  benchmark::DoNotOptimize(traceFromDepth(8));  // the first one is the other benchmark's
  const long before = statusKb("VmRSS");
  for (auto _ : state) benchmark::DoNotOptimize(traceFromDepth(8));
  state.counters["rss_growth_kb"] = double(statusKb("VmRSS") - before);
}
BENCHMARK(BM_LaterTrace)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return runChild();
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
