// The stale temporary-file sweep over a folder of 10,000 other entries and 200
// matching 64 KiB files, while a 1 ms timer watches the loop: the sweep's total
// time and the loop's longest stall (the work runs off the loop).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <qcoro/qcorotask.h>

#include "app/shared/common/logging/log_utils.h"
#include "app/yarv/vpn/temp_config_cleaner.h"

namespace {

void writeFile(const std::string& path, const std::vector<char>& content) {
  // Creates the file or empties an existing one, readable by its owner alone. If it cannot be
  // opened, the entry is skipped without a message.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (!content.empty() && ::write(fd, content.data(), content.size()) < 0) {
  }
  ::close(fd);
}

void BM_SweepWhileATimerWatchesTheLoop(benchmark::State& state) {
  // QCoreApplication keeps referring to argc and argv for as long as it exists, and it is not
  // deleted here, so they must be static.
  static int argc = 1;
  static char name[] = "temp_config_sweep_bench";
  static char* argv[] = {name, nullptr};
  // Both benchmarks make this check, so either can run first or alone while the process still gets
  // a single application object.
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);

  // The application's logger exists long before the sweep starts.
  app::logUtil().info(QStringLiteral("sweep benchmark"));
  // The longest stall is the maximum over all iterations, while the total is overwritten each time
  // and ends up as the last iteration's.
  double longestStallMs = 0;
  double totalMs = 0;
  for (auto _ : state) {
    // Writing 10,200 files takes time of its own, so the clock stands still until the folder is
    // ready.
    state.PauseTiming();
    QTemporaryDir tmp;
    ::setenv("TMPDIR", tmp.path().toLocal8Bit().constData(), 1);
    const std::string dir = yarv::TempConfigCleaner::folder();
    ::mkdir(dir.c_str(), 0700);
    const std::vector<char> other(64, 'x');
    for (int i = 0; i < 10000; ++i) writeFile(fmt::format("{}/other_{:05}.txt", dir, i), other);
    const std::vector<char> config(64 * 1024, 'k');
    // The names count in hexadecimal from wg_1 to wg_c8, 200 files with 12.5 MiB in all.
    for (int i = 0; i < 200; ++i) writeFile(fmt::format("{}/wg_{:x}.tmp.conf", dir, i + 1), config);
    yarv::TempConfigCleaner::resetForTests();
    state.ResumeTiming();

    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      // The timer's own 1 ms is taken off: a gap of 6.5 ms counts as a stall of 5.5 ms. A tick on
      // time gives about 0, and an early one cannot lower the maximum.
      longestStallMs = std::max(longestStallMs, double(sinceTick.nsecsElapsed()) / 1e6 - 1.0);
      sinceTick.restart();
    });
    QElapsedTimer total;
    total.start();
    // Started before the ticker, so the first tick already measures a valid gap.
    sinceTick.start();
    ticker.start();
    // Waits in a nested event loop, so the ticker keeps firing while the sweep is under way.
    QCoro::waitFor(yarv::TempConfigCleaner::sweep());
    ticker.stop();
    totalMs = double(total.nsecsElapsed()) / 1e6;
    struct stat st {};
    // Success means the first matching file is still there, in which case the timings describe no
    // sweep and the run is marked as failed.
    if (::stat(fmt::format("{}/wg_1.tmp.conf", dir).c_str(), &st) == 0) state.SkipWithError("nothing was swept");
  }
  state.counters["total_ms"] = totalMs;
  state.counters["longest_stall_ms"] = longestStallMs;
}
BENCHMARK(BM_SweepWhileATimerWatchesTheLoop)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same timer on an idle loop for 1 s: what the machine's load alone costs.
void BM_TimerOnAnIdleLoop(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "temp_config_sweep_bench";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  double longestStallMs = 0;
  for (auto _ : state) {
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      // The same arithmetic as in the sweep benchmark, so the two stall figures can be compared
      // directly.
      longestStallMs = std::max(longestStallMs, double(sinceTick.nsecsElapsed()) / 1e6 - 1.0);
      sinceTick.restart();
    });
    QEventLoop loop;
    // Ends the loop after one second; apart from this timer and the ticker, the benchmark gives it
    // nothing to do.
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    sinceTick.start();
    ticker.start();
    loop.exec();
  }
  state.counters["longest_stall_ms"] = longestStallMs;
}
BENCHMARK(BM_TimerOnAnIdleLoop)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// This main creates no application object, which is why each benchmark sees to it.
BENCHMARK_MAIN();
