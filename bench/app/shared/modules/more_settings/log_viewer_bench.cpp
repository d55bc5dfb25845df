// The hidden log viewer over today's log file of 2 MB and 5 MB: from the fifth tap
// on the version row to the first frame painted with the file's text, beside a bare
// QPlainTextEdit::setPlainText of the same text in a window of the same size; and one
// line logged while the viewer is open, to the painted frame. Offscreen platform.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>

#include "app/kit/navigator.h"
#include "app/shared/common/logging/log_files.h"
#include "app/shared/common/logging/log_utils.h"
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
    if (world.viewer() == nullptr || world.viewer()->textArea()->document()->characterCount() < text.size()) {
      state.SkipWithError("the viewer did not show the file");
      break;
    }
    world.closeDialogs();
    state.SetIterationTime(std::chrono::duration<double>(painted - start).count());
  }
  delete screen;
}
BENCHMARK(BM_LogViewerFifthTapToPaintedFile)->Arg(2)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
