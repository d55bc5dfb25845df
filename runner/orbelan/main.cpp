// orbelan: the window, the two ends of the channel link, the runner's channels and
// the application's start. SIGTERM and SIGINT leave the loop with code 0; the store
// and the log are flushed on the way out.
// Before any Qt header: Qt defines "signals" as a keyword.
#include "platform/systemd/signal_watch.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/yarv/startup/desktop_start.h"
#include "runner/orbelan/host_window.h"
#include "runner/orbelan/runner_channels.h"
#include "ui_engine/channels/binary_messenger.h"

namespace {

std::unique_ptr<yarv::MyApp> root;

QCoro::Task<> start(yarv::DesktopStartParts parts, runner::HostWindow& window) {
  try {
    root = co_await yarv::startDesktopApp(std::move(parts));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orbelan: start-up failed: %s\n", error.what());
    QCoreApplication::exit(1);
    co_return;
  }
  window.show();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so every thread keeps the signals blocked.
  platform::SignalWatch stopSignals;
  if (int error = stopSignals.open({SIGTERM, SIGINT}); error != 0) {
    std::fprintf(stderr, "orbelan: cannot watch signals (errno %d)\n", error);
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("orbelan"));
  // Closing the window hides it to the tray; the tray's quit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  QSocketNotifier stop(stopSignals.fd(), QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &app, [&stopSignals] {
    while (stopSignals.next() != 0) {
    }
    QCoreApplication::exit(0);
  });

  runner::HostWindow window;
  window.onFirstFrame([] {
    std::fputs("orbelan: first frame\n", stdout);
    std::fflush(stdout);
  });

  uiengine::BinaryMessenger runnerSide;
  uiengine::BinaryMessenger engineSide;
  uiengine::BinaryMessenger::link(runnerSide, engineSide);
  runner::registerRunnerChannels(runnerSide, &window);

  yarv::DesktopStartParts parts;
  parts.window = &window;
  parts.host = window.stack();
  parts.engine = &engineSide;
  parts.runner = &runnerSide;
  auto starting = start(std::move(parts), window);

  const int code = app.exec();

  root.reset();
  app::logUtil().waitForFileWrites();
  app::AppStorage::close();
  std::fflush(stdout);
  return code;
}
