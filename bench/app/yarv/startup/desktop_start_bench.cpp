// Start-up: from the start function's first step to the first painted frame of
// "/splash", offscreen, over a store of 200 keys and a service manager that
// answers at once. Each sample is a fresh process (this program again with
// "--child"); the benchmark reports the median of ten and each step's share of
// the time (median of the per-process shares). Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonValue>
#include <QPointer>
#include <QProcess>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/navigator.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"
#include "app/yarv/startup/desktop_start.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/fake_service_manager.h"
#include "tests/support/recording_tray_facility.h"
#include "ui_engine/channels/binary_messenger.h"

namespace {

// An even count, so the median is the mean of the fifth and sixth values in sorted order.
constexpr int kProcesses = 10;
constexpr int kStoreKeys = 200;

// Notes the first paint inside `window` while "/splash" is the current page; the
// frame is done when the loop turns after it.
class SplashFrameWatch final : public QObject {
 public:
  // The watch has to be installed on the application object, not on the window, because the first
  // paint may go to any child widget inside it.
  SplashFrameWatch(QWidget* window, std::function<bool()> onSplash, std::function<void()> painted)
      : window_(window), onSplash_(std::move(onSplash)), painted_(std::move(painted)) {}

 protected:
  // The filter runs before the widget gets the event, so nothing is drawn yet at this point. It
  // returns false to let the paint go ahead, and the zero timer reports on a later turn of the
  // loop. Once seen_ is set, later paints are passed over.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window_ && onSplash_()) {
      seen_ = true;
      // With this as the context object, the pending call is dropped if the watch is destroyed
      // first.
      QTimer::singleShot(0, this, painted_);
    }
    return false;
  }

 private:
  QWidget* window_;
  std::function<bool()> onSplash_;
  std::function<void()> painted_;
  bool seen_ = false;
};

// One fresh start; prints "step <n> <name> <ns>" per step and "total <ns>".
int runChild(int argc, char** argv) {
  QTemporaryDir home;
  // Set before QApplication exists, so that whatever looks up these folders during the start finds
  // the temporary ones and not the user's.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const QString path = home.filePath(QString::fromLatin1(name));
    QDir().mkpath(path);
    qputenv(name, path.toLocal8Bit());
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("orbelan"));
  const QString folder = home.filePath(QStringLiteral("store"));
  {
    // The store is filled and closed in its own scope, because the start measured below is given
    // the same folder as its data folder.
    auto store = app::KeyValueStore::open(folder);
    for (int i = 0; i < kStoreKeys; ++i)
      store->set(QStringLiteral("bench_key_%1").arg(i, 3, 10, QLatin1Char('0')),
                 QStringLiteral("value of key %1, long enough to look like a stored setting").arg(i));
    store->close();
  }

  uiengine::BinaryMessenger runner;
  uiengine::BinaryMessenger engine;
  // Joins the two messengers, so that the engine and runner ends handed to the start talk to each
  // other inside this process.
  uiengine::BinaryMessenger::link(runner, engine);
  testsupport::RecordingTrayFacility tray;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* host = new QStackedWidget(&window);
  layout->addWidget(host);

  auto services = std::make_shared<testsupport::FakeServiceManager>();
  services->units["orbelan_tunnel.service"].running = true;
  std::vector<std::pair<QString, qint64>> steps;
  yarv::DesktopStartParts parts;
  parts.window = &window;
  parts.host = host;
  parts.engine = &engine;
  parts.runner = &runner;
  parts.dataFolder = folder;
  parts.secrets = std::make_shared<platform::InMemorySecretStore>();
  parts.bindings.grpc.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
  parts.trayFacility = &tray;
  parts.services = services;
  // Goes to standard error because standard output carries the lines the parent parses; the parent
  // puts this text into its own error message.
  parts.showStartFailure = [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
  // The step's own number is ignored: the printed number comes from the position in this list, so
  // steps appear in the order they were reported.
  parts.onStep = [&steps](int, const QString& name, std::chrono::nanoseconds took) {
    steps.emplace_back(name, static_cast<qint64>(took.count()));
  };

  // Empty until the start has returned. The route test below checks for that, so paints before
  // then do not count as the splash frame.
  std::unique_ptr<yarv::MyApp> root;
  QElapsedTimer clock;
  qint64 frameAt = -1;
  SplashFrameWatch watch(
      &window, [&root] { return root && root->navigator().currentRoute() == QStringLiteral("/splash"); },
      [&] {
        frameAt = clock.nsecsElapsed();
        QCoreApplication::exit(0);
      });
  app.installEventFilter(&watch);
  // Started from inside the loop, so the total leaves out building QApplication and filling the
  // store.
  QTimer::singleShot(0, [&] {
    clock.start();
    // The lambda captures nothing and takes all it needs as parameters, since those are kept in
    // the coroutine's frame. Captures would belong to the temporary lambda, which is gone once the
    // coroutine first suspends.
    [](yarv::DesktopStartParts parts, std::unique_ptr<yarv::MyApp>* out, QWidget* window) -> QCoro::Task<void> {
      *out = co_await yarv::startDesktopApp(std::move(parts));
      // As the runner's host window does once the application is built.
      if (*out) window->show();
    }(std::move(parts), &root, &window);
  });
  // Gives up after 30 s with exit code 2, well inside the 60 s the parent waits, so a stuck start
  // ends by itself.
  QTimer::singleShot(30000, [] { QCoreApplication::exit(2); });
  const int code = app.exec();
  // A loop that ended with 0 but recorded no frame is turned into 3, so the parent does not take
  // it for a good sample.
  if (code != 0 || frameAt < 0) return code == 0 ? 3 : code;
  // What the steps leave over becomes the "first_frame" step: with a frame at 120 ms and steps
  // adding up to 90 ms, it gets 30 ms. The printed steps therefore add up to the total.
  qint64 stepsTotal = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    // Spaces in a name become underscores because the parent splits each line at spaces and
    // accepts a step line with exactly four words.
    std::printf("step %zu %s %lld\n", i + 1, qPrintable(QString(steps[i].first).replace(' ', '_')),
                static_cast<long long>(steps[i].second));
    stepsTotal += steps[i].second;
  }
  // From the last step to the painted frame: the window shown and drawn.
  std::printf("step %zu first_frame %lld\n", steps.size() + 1, static_cast<long long>(frameAt - stepsTotal));
  std::printf("total %lld\n", static_cast<long long>(frameAt));
  std::fflush(stdout);
  // Destroyed here while the window, the tray and the messengers it was given by pointer still
  // exist.
  root.reset();
  return 0;
}

// Takes a copy, so sorting leaves the caller's order alone. For ten values it averages indexes 4
// and 5; for none it gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_StartToFirstSplashFrame(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> totals;
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> shares;
    for (int i = 0; i < kProcesses; ++i) {
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
      child.setProcessEnvironment(env);
      child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
      // False when the process did not start or did not end within 60 s. One bad sample ends the
      // whole benchmark, so no median is built from fewer than ten.
      if (!child.waitForFinished(60000) || child.exitCode() != 0) {
        state.SkipWithError(("a start-up process failed: " + child.readAllStandardError().toStdString()).c_str());
        return;
      }
      double total = 0;
      std::vector<std::pair<std::string, double>> steps;
      for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        // "step 3 open_store 1200000" has four words and yields the name and the nanoseconds. The
        // empty piece after the last newline matches neither form.
        if (words.size() == 4 && words[0] == "step") steps.emplace_back(words[2].toStdString(), words[3].toDouble());
        if (words.size() == 2 && words[0] == "total") total = words[1].toDouble();
      }
      // The total is the divisor for the shares below, so zero must not get past this point.
      if (total <= 0) {
        state.SkipWithError("a start-up process printed no total");
        return;
      }
      totals.push_back(total / 1e6);
      for (const auto& [name, ns] : steps) {
        // The map sorts by name, so the order of the steps is kept apart. The test must come
        // before shares[name], which creates the entry.
        if (!shares.contains(name)) order.push_back(name);
        // A 30 ms step in a 120 ms start counts as 25 percent of that process.
        shares[name].push_back(100.0 * ns / total);
      }
    }
    const double med = median(totals);
    // The library expects seconds here: a median of 120 ms is passed as 0.12.
    state.SetIterationTime(med / 1e3);
    state.counters["median_ms"] = med;
    state.counters["min_ms"] = *std::min_element(totals.begin(), totals.end());
    state.counters["max_ms"] = *std::max_element(totals.begin(), totals.end());
    std::fprintf(stderr, "start-up to first painted \"/splash\" frame, %d processes: median %.1f ms\n", kProcesses,
                 med);
    // Each median is taken over one step's shares alone, so the printed percentages need not add
    // up to exactly 100.
    for (size_t i = 0; i < order.size(); ++i)
      std::fprintf(stderr, "  %2zu %-20s %5.1f %%\n", i + 1, order[i].c_str(), median(shares[order[i]]));
  }
}
// With manual time the reported figure is the median set above, not the time taken to run ten
// processes.
BENCHMARK(BM_StartToFirstSplashFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Tested before any application object is made, since runChild builds its own QApplication and a
  // process may hold just one.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--child") return runChild(argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
