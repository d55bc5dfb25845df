// The cost of a stack trace where it is taken: the first one of a process (each
// sample a fresh process, this program again with "--child") and later ones in the
// same process. The program links the whole desktop application, so its symbol
// table and debugging information are those of `orbelan`. Reports the time on the
// calling thread (wall and processor time) and how much the resident memory grew
// and stayed grown. Then a trace through a loaded module whose file was replaced by
// a FIFO, a 64 GiB sparse file, or a sparse file just under the size limit that
// keeps the module's headers and claims a symbol table as large as itself.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ctime>
#include <string>
#include <vector>

#include "platform/stack_trace/elf_symbols.h"
#include "platform/stack_trace/stack_trace.h"
#include "runner/desktop_app/desktop_application.h"
#include "tests/platform/stack_trace/sparse_module_file.h"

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

// A copy of the tests' module, loaded, then its file replaced.
class ReplacedModule {
 public:
  explicit ReplacedModule(const std::string& kind) {
    char folder[] = "/tmp/stack-trace-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    dir_ = folder;
    path_ = dir_ + "/fixture_module.so";
    std::filesystem::copy_file(STACK_TRACE_FIXTURE_MODULE, path_);
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    call_ = reinterpret_cast<void (*)(void (*)())>(::dlsym(handle_, "stacktrace_fixture_module_call"));
    const std::string next = dir_ + "/next";
    if (kind == "fifo") {
      ::mkfifo(next.c_str(), 0644);
    } else {
      const std::uint64_t size =
          kind == "sparse_64GiB" ? std::uint64_t(64) << 30 : platform::kLargestModuleFile - 4096;
      writeSparse(next, size);
    }
    ::rename(next.c_str(), path_.c_str());
  }
  ~ReplacedModule() {
    if (handle_ != nullptr) ::dlclose(handle_);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  bool ready() const { return call_ != nullptr; }
  void call(void (*callback)()) const { call_(callback); }

 private:
  // The module's headers, and a symbol table that claims the whole file.
  void writeSparse(const std::string& next, std::uint64_t size) const {
    std::ifstream in(path_, std::ios::binary);
    const std::vector<char> module{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!platform::writeSparseModuleFile(next, module, size)) std::fprintf(stderr, "could not write %s\n", next.c_str());
  }

  std::string dir_, path_;
  void* handle_ = nullptr;
  void (*call_)(void (*)()) = nullptr;
};

std::string throughModule;
void traceThroughModule() { throughModule = traceFromDepth(4); }

void BM_TraceThroughReplacedModule(benchmark::State& state, const std::string& kind) {
  const ReplacedModule module(kind);
  if (!module.ready()) {
    state.SkipWithError("fixture module not loaded");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    module.call(&traceThroughModule);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(throughModule.data());
  }
  state.counters["trace_ms_median"] = median(times);
  state.counters["trace_ms_max"] = *std::max_element(times.begin(), times.end());
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load"] = load[0];
}
BENCHMARK_CAPTURE(BM_TraceThroughReplacedModule, fifo, std::string("fifo"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TraceThroughReplacedModule, sparse_64GiB, std::string("sparse_64GiB"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TraceThroughReplacedModule, sparse_under_limit, std::string("sparse_under_limit"))
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return runChild();
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
