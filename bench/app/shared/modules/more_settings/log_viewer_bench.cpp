// The hidden log viewer over today's log file of 2 MB and 5 MB: from the fifth tap
// on the version row to the first frame painted with the file's text, beside a bare
// QPlainTextEdit::setPlainText of the same text in a window of the same size; the
// longest frame from the fifth tap until the whole file is shown; and one line
// logged while the viewer is open, to the painted frame. Offscreen platform.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTextBlock>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "app/kit/navigator.h"
#include "app/shared/common/logging/log_files.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/logging/memory_log.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/modules/more_settings/common_more_settings_widget.h"
#include "app/shared/modules/more_settings/log_viewer_dialog.h"

namespace {

using Clock = std::chrono::steady_clock;

QString logText(qsizetype bytes) {
  QString text;
  text.reserve(bytes + 200);
  for (int i = 0; text.size() < bytes; ++i) {
    text += QStringLiteral("2026-12-16 10:%1:%2.123 [INFO] [CONNECTION] connection.probe.round node=%3 latency=%4ms\n")
                .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                .arg(i % 60, 2, 10, QLatin1Char('0'))
                .arg(i % 97)
                .arg(20 + i % 180);
  }
  return text;
}

struct World {
  World() {
    accounts.setLastLoginAccountId(QStringLiteral("bench-account"));
    accounts.setLoggingAccountConfirmed(true);
    app::logUtil().setAccountStore(&accounts);
    run(app::logUtil().initFileLogging());
    window.resize(720, 640);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    host = new QStackedWidget(&window);
    layout->addWidget(host);
    navigator = std::make_unique<kit::Navigator>(host);
    navigator->define("/page", [](const QVariant&) { return new QWidget; });
    auto page = navigator->push("/page");
    appui::setRootNavigator(navigator.get(), &window);
    window.show();
    QApplication::processEvents();
  }
  ~World() {
    appui::setRootNavigator(nullptr, nullptr);
    QDir(app::logUtil().accountFolder()).removeRecursively();
    app::logUtil().setAccountStore(nullptr);
  }
  static void run(kit::Task<void> task) {
    bool done = false;
    auto runner = [](kit::Task<void> t, bool* flag) -> kit::Task<void> {
      co_await t;
      *flag = true;
    }(std::move(task), &done);
    while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  void writeTodaysFile(const QString& text) {
    const QString path = app::logUtil().accountFolder() + QLatin1Char('/') +
                         app::logFileName(kit::processClock().wallNow().toLocalTime().date());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
  }
  app::LogViewerDialog* viewer() const {
    const auto dialogs = window.findChildren<QWidget*>();
    for (QWidget* widget : dialogs) {
      if (auto* dialog = dynamic_cast<app::LogViewerDialog*>(widget)) return dialog;
    }
    return nullptr;
  }
  void closeDialogs() {
    navigator->pop();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }

  app::InMemoryLoggingAccountStore accounts;
  QWidget window;
  QStackedWidget* host = nullptr;
  std::unique_ptr<kit::Navigator> navigator;
};

// Whether the viewer's text ends with the last line of `text`.
bool showsNewestLine(app::LogViewerDialog* viewer, const QString& text) {
  QTextBlock last = viewer->textArea()->document()->lastBlock();
  if (last.text().isEmpty()) last = last.previous();
  return last.isValid() && last.text() == text.section(u'\n', -2, -2);
}

void BM_LogViewerFifthTapToPaintedFile(benchmark::State& state) {
  World world;
  const QString text = logText(state.range(0) * 1024 * 1024);
  world.writeTodaysFile(text);
  auto* screen = new app::CommonMoreSettingsWidget({}, world.host->currentWidget());
  screen->show();
  QApplication::processEvents();
  for (auto _ : state) {
    app::logUtil().clearMemoryLog();
    for (int i = 0; i < 4; ++i) screen->handleVersionTap();
    const auto start = Clock::now();
    screen->handleVersionTap();
    while (app::logUtil().memoryLog().size() < text.size()) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    world.window.repaint();
    const auto painted = Clock::now();
    if (world.viewer() == nullptr || !showsNewestLine(world.viewer(), text)) {
      state.SkipWithError("the viewer did not show the file");
      break;
    }
    world.closeDialogs();
    state.SetIterationTime(std::chrono::duration<double>(painted - start).count());
  }
  delete screen;
}
BENCHMARK(BM_LogViewerFifthTapToPaintedFile)->Arg(2)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Whether the open viewer shows all of the memory log (a log at its cap may start
// one line later).
bool showsWholeLog(const World& world) {
  const QString log = app::logUtil().memoryLog().text();
  app::LogViewerDialog* viewer = world.viewer();
  if (viewer == nullptr) return false;
  const qsizetype firstLine = log.size() >= app::MemoryLog::kMaxChars ? log.indexOf(u'\n') + 1 : 0;
  return viewer->textArea()->document()->characterCount() - 1 >= log.size() - firstLine;
}

// From the fifth tap until the viewer shows the whole file, each turn of the loop
// with the window's paint after it is a frame; the longest is how long the window
// stood still. Reported time: the longest frame; `whole_ms`: the tap to the whole
// file shown; `idle_frame_ms`: the longest of as many frames with nothing to do
// just before (what the machine alone costs a frame).
void BM_LogViewerLongestFrameWhileOpening(benchmark::State& state) {
  World world;
  const QString text = logText(state.range(0) * 1024 * 1024);
  world.writeTodaysFile(text);
  auto* screen = new app::CommonMoreSettingsWidget({}, world.host->currentWidget());
  screen->show();
  QApplication::processEvents();
  double wholeMs = 0;
  double frames = 0;
  double idleMs = 0;
  int lastFrames = 100;
  for (auto _ : state) {
    app::logUtil().clearMemoryLog();
    for (int i = 0; i < 4; ++i) screen->handleVersionTap();
    world.window.repaint();
    Clock::duration idle{};
    for (int i = 0; i < lastFrames; ++i) {
      const auto frameStart = Clock::now();
      QApplication::processEvents();
      world.window.repaint();
      idle = std::max(idle, Clock::now() - frameStart);
    }
    idleMs = std::max(idleMs, std::chrono::duration<double, std::milli>(idle).count());
    const auto start = Clock::now();
    const double framesBefore = frames;
    screen->handleVersionTap();
    world.window.repaint();
    auto frameEnd = Clock::now();
    Clock::duration longest = frameEnd - start;
    while (app::logUtil().memoryLog().size() < text.size() / 2 || !showsWholeLog(world)) {
      if (frameEnd - start > std::chrono::seconds(30)) break;
      const auto frameStart = Clock::now();
      QApplication::processEvents();
      world.window.repaint();
      frameEnd = Clock::now();
      longest = std::max(longest, frameEnd - frameStart);
      ++frames;
    }
    if (!showsWholeLog(world)) {
      state.SkipWithError("the viewer did not show the file");
      break;
    }
    wholeMs += std::chrono::duration<double, std::milli>(frameEnd - start).count();
    lastFrames = std::max(10, static_cast<int>(frames - framesBefore));
    world.closeDialogs();
    state.SetIterationTime(std::chrono::duration<double>(longest).count());
  }
  state.counters["whole_ms"] = benchmark::Counter(wholeMs, benchmark::Counter::kAvgIterations);
  state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
  state.counters["idle_frame_ms"] = idleMs;
  delete screen;
}
BENCHMARK(BM_LogViewerLongestFrameWhileOpening)
    ->Arg(2)
    ->Arg(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_BarePlainTextEditSetPlainText(benchmark::State& state) {
  const QString text = logText(state.range(0) * 1024 * 1024);
  QWidget window;
  window.resize(720, 640);
  auto* edit = new QPlainTextEdit(&window);
  edit->setReadOnly(true);
  edit->setGeometry(56, 56, 248, 448);  // the viewer's text area
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    edit->clear();
    QApplication::processEvents();
    const auto start = Clock::now();
    edit->setPlainText(text);
    window.repaint();
    const auto painted = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(painted - start).count());
  }
}
BENCHMARK(BM_BarePlainTextEditSetPlainText)->Arg(2)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A line logged while the viewer shows a full memory log, to the painted frame.
void BM_LogViewerOneLineToPaint(benchmark::State& state) {
  World world;
  app::logUtil().clearMemoryLog();
  for (const QString& line : logText(60'000).split(u'\n', Qt::SkipEmptyParts)) {
    app::logUtil().memoryLog().appendLine(line);
  }
  auto shown = appui::showMModal(
      [&](QWidget*) { return new app::LogViewerDialog(app::logUtil().memoryLog(), world.window.height()); }, nullptr,
      {});
  world.window.repaint();
  int i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    app::logUtil().memoryLog().appendLine(QStringLiteral("2026-12-16 11:00:00.000 [INFO] [BENCH] line %1").arg(++i));
    world.window.repaint();
    const auto painted = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(painted - start).count());
  }
  world.closeDialogs();
}
BENCHMARK(BM_LogViewerOneLineToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);  // the log folder stays out of the user's data
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
