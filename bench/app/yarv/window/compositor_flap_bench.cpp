// Another program on the display takes and drops the compositing selection as fast
// as it can for 2 s or 5 s, while the main window (384 x 728, rounded, cut while no
// compositor runs) waits on its loop with a 1 ms timer. Reports the changes made,
// the loop's longest stall, how long after the flapping ended the loop answered
// again, the resident memory it grew by, and the load average. Starts its own
// Xvfb; the flapper is this program again ("--flap MS"), a process of its own.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/kit/window_outline.h"
#include "app/shared/common/ui/window_shape/opaque_window_shaper.h"
#include "platform/compositor/compositor_watch.h"
#include "platform/compositor/window_cutter.h"
#include "tests/support/x11_selection_flapper.h"

// Handed to the flapper when it is spawned, so it inherits the DISPLAY that main has set and
// connects to the same Xvfb.
extern char** environ;

namespace {

// The path of this program, set in main before any benchmark runs; it serves as both the file to
// start and the flapper's argv[0].
std::string self;

double residentMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // From "VmRSS:   20480 kB" the first six characters are cut and the first word, 20480, is
    // divided by 1024, which gives 20 MB.
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  }
  return 0;
}

// Takes the first field, the one-minute average, and gives 0 if it cannot be read.
double loadAverage() {
  double load = 0;
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  return load;
}

// The flapper, its standard output on `out`.
pid_t spawnFlapper(int ms, int out) {
  const std::string duration = std::to_string(ms);
  // The pointers lead into self and duration, which must both live until the spawn call has
  // returned. The casts are there because the call wants char* for strings it does not change.
  char* argv[] = {self.data(), const_cast<char*>("--flap"), const_cast<char*>(duration.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  pid_t pid = 0;
  // posix_spawn returns an error number and not -1, so 0 means success. A failure is passed on as
  // pid 0, which no child can have.
  const int failed = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : 0;
}

// Counts what the watch tells the shaper.
class CountingWatch final : public platform::CompositorWatch {
 public:
  explicit CountingWatch(platform::CompositorWatch& inner) : inner_(inner) {}
  bool compositing() const override { return inner_.compositing(); }
  void onChange(Listener listener) override {
    // An empty listener is passed on as it is. Wrapped in the lambda below it would look like a
    // real one, and a change would then call nothing.
    if (!listener) {
      inner_.onChange(nullptr);
      return;
    }
    inner_.onChange([this, listener = std::move(listener)](bool compositing) {
      ++tells;
      listener(compositing);
    });
  }
  // Set back to 0 at the start of each iteration, after the shaper has registered its listener.
  long tells = 0;

 private:
  platform::CompositorWatch& inner_;
};

void BM_SelectionFlapping(benchmark::State& state) {
  const int flapMs = static_cast<int>(state.range(0));
  QWidget window(nullptr, Qt::FramelessWindowHint);
  window.setAttribute(Qt::WA_TranslucentBackground);
  kit::setWindowOutline(&window, {QMargins(), 12});
  window.setGeometry(100, 40, 384, 728);
  window.show();
  auto display = platform::makeDisplayCompositorWatch();
  CountingWatch watch(*display);
  auto cutter = platform::makeDisplayWindowCutter();
  // Declared after the watch and the cutter it refers to, so it is destroyed before them.
  appui::OpaqueWindowShaper shaper(watch, *cutter);
  // 300 ms of event handling let the window's first showing and shaping finish before the memory
  // baseline is taken.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);

  for (auto _ : state) {
    const double before = residentMb();
    const double load = loadAverage();
    watch.tells = 0;
    double longest = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      // The interval of 1 ms is subtracted, so a tick 9 ms after the last one counts as a stall of
      // 8 ms.
      longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6 - 1.0);
      sinceTick.restart();
    });
    int report[2];
    if (pipe(report) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    const pid_t flapper = spawnFlapper(flapMs, report[1]);
    // The flapper has its own copy of the write end. The parent gives up its copy, so the later
    // read meets the end of the pipe if nothing was printed.
    close(report[1]);
    if (flapper <= 0) {
      close(report[0]);
      state.SkipWithError("cannot start the flapper");
      break;
    }
    sinceTick.start();
    ticker.start();
    // The flapper's end is seen off the loop; then the loop must answer a posted call.
    std::atomic<bool> flapperDone{false};
    int status = 0;
    // waitpid blocks, so it gets a thread of its own and the loop stays free to be measured. The
    // flag is atomic because this thread sets it and the loop's thread reads it.
    std::thread reaper([&] {
      waitpid(flapper, &status, 0);
      flapperDone = true;
    });
    QElapsedTimer clock;
    clock.start();
    qint64 endedAt = -1;
    qint64 answeredAt = -1;
    bool asked = false;
    while (answeredAt < 0) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      // Posted once, when the flapper's end is first noticed. If that is at 2,003 ms and the call
      // runs at 2,011 ms, the answer took 8 ms.
      if (flapperDone && !asked) {
        asked = true;
        endedAt = clock.elapsed();
        QTimer::singleShot(0, [&] { answeredAt = clock.elapsed(); });
      }
      // Gives up after 15 minutes; answeredAt then stays -1, and so does the reported answer time.
      if (clock.elapsed() > 900'000) break;
    }
    ticker.stop();
    // Joined before the read: the flapper has exited by then, so its count is already in the pipe.
    // The thread also refers to locals of this iteration.
    reaper.join();
    char count[32] = {};
    // One byte of the zeroed buffer is kept free, so atof finds a terminated string. No output at
    // all is reported as -1 changes.
    const ssize_t n = read(report[0], count, sizeof count - 1);
    close(report[0]);
    state.counters["changes"] = n > 0 ? std::atof(count) : -1;
    state.counters["tells"] = double(watch.tells);
    state.counters["longest_stall_ms"] = longest;
    state.counters["answer_after_end_ms"] = answeredAt >= 0 ? double(answeredAt - endedAt) : -1;
    state.counters["rss_growth_mb"] = residentMb() - before;
    state.counters["load"] = load;
  }
}
// Each argument is a flapping time in milliseconds, read back through state.range(0).
BENCHMARK(BM_SelectionFlapping)->Arg(2000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The flapper: prints the owner changes it made.
int flap(int ms) {
  // The selection a compositing manager owns on screen 0, the screen that main gives to Xvfb.
  testsupport::SelectionFlapper flapper("_NET_WM_CM_S0");
  if (!flapper.ok()) return 1;
  std::atomic<bool> stop{false};
  // The sleep runs on a second thread, so this one can change the selection without a pause until
  // stop is set. The join keeps stop alive for as long as the thread may write to it.
  std::thread timer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    stop = true;
  });
  const long changes = flapper.flapUntil(stop);
  timer.join();
  std::printf("%ld\n", changes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first, so a flapper process does not start an Xvfb of its own.
  if (argc == 3 && std::string(argv[1]) == "--flap") return flap(std::atoi(argv[2]));
  self = "/proc/self/exe";
  char resolved[4096];
  // readlink adds no terminator, hence the byte held back and the NUL written here. If it fails,
  // the /proc link itself serves as the path.
  if (const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1); n > 0) {
    resolved[n] = '\0';
    self = resolved;
  }
  int fds[2];
  if (pipe(fds) != 0) return 2;
  // With -displayfd the server picks a free display number itself and writes it, followed by a
  // newline, to the descriptor it has inherited.
  std::vector<std::string> xvfbArgs{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x900x24",
                                    "-nolisten", "tcp"};
  std::vector<char*> xvfbArgv;
  // The pointers lead into the strings of xvfbArgs, so that vector must not change before the
  // spawn. The list has to end with a null pointer.
  for (auto& a : xvfbArgs) xvfbArgv.push_back(a.data());
  xvfbArgv.push_back(nullptr);
  pid_t xvfb = 0;
  if (posix_spawnp(&xvfb, "Xvfb", nullptr, nullptr, xvfbArgv.data(), environ) != 0) {
    std::printf("Xvfb did not start\n");
    return 1;
  }
  // Without this the parent would hold a write end itself, and the read below would not end if
  // Xvfb quit before writing a number.
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    std::printf("Xvfb did not start\n");
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return 1;
  }
  // Both variables must be set before QApplication is built, since it chooses its platform and
  // connects then. Number "1" becomes ":1".
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int result = 0;
  {
    // The inner block destroys the application, and with it the connection to the display, before
    // Xvfb is stopped.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  return result;
}
