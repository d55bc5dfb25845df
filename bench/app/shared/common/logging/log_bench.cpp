// Cost of the application log. A log call on the loop must never wait for the disk
// (goal: median under 10 us with file logging on); the writer thread's lines per
// second; redaction of a 1 KB line.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/shared/common/logging/log_file_writer.h"
#include "app/shared/common/logging/log_redaction.h"
#include "app/shared/common/logging/log_tags.h"
#include "app/shared/common/logging/log_time_format.h"
#include "app/shared/common/logging/log_utils.h"

using namespace app;

namespace {

// About 200 characters, like a connection line.
QString plainLine(int i) {
  return QStringLiteral(
             "VPN stage changed from connecting to connected after handshake, node selection automatic, "
             "probe round %1 finished with 4 of 5 ports reachable and median latency 38 ms on udp")
      .arg(i);
}

// Carries key=value pairs shaped like an endpoint, a key and a token, where plainLine has only
// prose, so logCall can time both kinds of text.
QString secretLine(int i) {
  return QStringLiteral(
             "apply config %1 endpoint=203.0.113.17:51820 publicKey=yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk= "
             "allowedIPs=10.8.0.0/16 token=eyJhbGciOi.eyJzdWIi.sig dns=10.0.0.53 peer(abc) done")
      .arg(i);
}

// Alternates both kinds of line until at least 1024 characters are there, then cuts the excess, so
// the length is exactly 1024.
QString oneKilobyteLine() {
  QString line;
  int i = 0;
  while (line.size() < 1024) {
    line += (i % 2 == 0 ? plainLine(i) : secretLine(i)) + u' ';
    ++i;
  }
  return line.left(1024);
}

// Each pass handles pending events for at most 10 ms before done is asked again. It returns only
// once done is true.
void runUntil(const std::function<bool()>& done) {
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// One LogUtils with file logging on for one account, kept for every run.
struct EnabledLog {
  EnabledLog() : logs(LogUtils::Options{dir.path() + "/logs", nullptr, nullptr}) {
    bool done = false;
    // The lambda is called at once, so enable holds the running task and not the lambda. Both
    // references are parameters because captures would live in the temporary closure, which is
    // gone when the coroutine resumes. The task and the flag stay in scope until runUntil returns.
    auto enable = [](LogUtils& logs, bool& done) -> kit::Task<void> {
      auto task = logs.setLoggingEnabled(true, QStringLiteral("bench-account"));
      co_await task;
      done = true;
    }(logs, done);
    runUntil([&] { return done; });
  }
  // Declared before logs, so the path exists when logs is constructed, and the directory is
  // removed only after logs is destroyed.
  QTemporaryDir dir;
  LogUtils logs;
};

// Built on first use, which has to come after main has created the QCoreApplication, since the
// constructor pumps events.
EnabledLog& enabledLog() {
  static EnabledLog log;
  return log;
}

void logCall(benchmark::State& state, QString (*makeLine)(int)) {
  auto& log = enabledLog();
  std::vector<QString> lines;
  for (int i = 0; i < 1000; ++i) {
    lines.push_back(makeLine(i));
  }
  std::vector<double> micros;
  // Room for 1,048,576 samples, far above the 50,000 registered iterations, so the vector does not
  // reallocate during the loop.
  micros.reserve(1 << 20);
  std::size_t next = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    log.logs.info(lines[next], QStringLiteral("VPN"));
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    next = (next + 1) % lines.size();
  }
  // Waits after the loop, so the file work still open is not part of the per-call samples.
  log.logs.waitForFileWrites();
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    // With 50,000 sorted samples this is index 49,500.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}

void BM_LogCallFileOnPlain200(benchmark::State& state) { logCall(state, plainLine); }
void BM_LogCallFileOnSecrets200(benchmark::State& state) { logCall(state, secretLine); }

void BM_WriterLinesPerSecond(benchmark::State& state) {
  QTemporaryDir dir;
  LogFileWriter writer(dir.path() + "/logs");
  // The same account as in the appended lines below.
  writer.setGate(true, QStringLiteral("bench-account"));
  const QString text = plainLine(0);
  std::int64_t written = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      writer.append(FileLogLine{QStringLiteral("bench-account"), QDate(2026, 1, 1), written, "2026-01-01 09:15:02.117",
                                "WARNING", "VPN", text});
      ++written;
    }
    // Inside the timed loop on purpose: an iteration covers the writer's work on its 1000 lines,
    // not just handing them over.
    writer.waitIdle();
  }
  state.SetItemsProcessed(written);
}

void BM_RedactOneKilobyte(benchmark::State& state) {
  const QString line = oneKilobyteLine();
  for (auto _ : state) {
    benchmark::DoNotOptimize(sanitizeFileMessage(line));
  }
  // QString holds 16-bit units, so the 1024 characters count as 2048 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * line.size() * 2);
}

// The parts of one call, to see where its time goes.
void BM_PartSanitizeFileMessage200(benchmark::State& state) {
  const QString line = secretLine(1);
  for (auto _ : state) {
    // Runs both passes in a row, the file pass on the output of the message pass.
    benchmark::DoNotOptimize(sanitizeFileMessage(sanitizeMessage(line)));
  }
}

void BM_PartFileTag200(benchmark::State& state) {
  const QString line = secretLine(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(normalizeFileTag(normalizeTag(u"VPN"), line));
  }
}

void BM_PartLocalTime(benchmark::State& state) {
  // Moves on by one millisecond per iteration, so no two calls format the same time.
  std::int64_t ms = 1'767'258'902'117;
  for (auto _ : state) {
    benchmark::DoNotOptimize(formatLocalLogTime(ms++));
  }
}

}  // namespace

// Benchmarks run in the order registered here: the parts come first, before a log call creates the
// shared enabledLog.
BENCHMARK(BM_PartSanitizeFileMessage200);
BENCHMARK(BM_PartFileTag200);
BENCHMARK(BM_PartLocalTime);
BENCHMARK(BM_LogCallFileOnPlain200)->Iterations(50000);
// A fixed count gives a fixed number of samples; each of the 1000 prepared lines is logged 50
// times.
BENCHMARK(BM_LogCallFileOnSecrets200)->Iterations(50000);
BENCHMARK(BM_WriterLinesPerSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedactOneKilobyte)->Unit(benchmark::kMicrosecond);

// Written out instead of BENCHMARK_MAIN because the log set-up needs a QCoreApplication before the
// first benchmark runs.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
