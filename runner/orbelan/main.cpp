// orbelan: one instance per user, the host window with the runner's plug-ins and
// channels, and the client's application in it. SIGTERM and SIGINT leave the loop
// with code 0; the store and the log are flushed on the way out.
// Before any Qt header: Qt defines "signals" as a keyword.
#include "platform/session_bus/session_bus.h"
#include "platform/systemd/signal_watch.h"

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstdio>

#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/app_storage.h"
#include "runner/desktop_app/desktop_application.h"
#include "runner/host/host_window.h"
#include "runner/host/run_runner.h"
#include "runner/orbelan/orbelan_plugins.h"
#include "runner/ui_inspect/ui_inspect_server.h"

namespace {

// Says once, in the turn after it, that something inside the host window painted.
class FirstFrameLine final : public QObject {
 public:
  explicit FirstFrameLine(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!said_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
        dynamic_cast<runner::HostWindow*>(static_cast<QWidget*>(watched)->window()) != nullptr) {
      said_ = true;
      QTimer::singleShot(0, this, [] {
        std::fputs("orbelan: first frame\n", stdout);
        std::fflush(stdout);
      });
    }
    return false;
  }

 private:
  bool said_ = false;
};

// The keys of the translation tables that are no text of either language: shown on
// a screen, such a key is a text that was never looked up.
QSet<QString> untranslatedKeys() {
  QSet<QString> keys;
  QSet<QString> texts;
  for (const i18n::TranslationTable& table : i18n::Languages::keys()) {
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
      keys.insert(it.key());
      texts.insert(it.value().simplified());
    }
  }
  return keys.subtract(texts);
}

// Qt's accessibility bridge connects to the session bus on the main thread, with no
// bound and no way to turn it off: a bus that takes the connection and never
// answers would keep the window away for good. Asked once here, before anything of
// Qt; a silent bus is replaced by one that fails at once for the whole run.
void leaveASilentSessionBusBehind() {
  constexpr std::chrono::seconds kWait{3};
  const platform::SessionBusAnswer answer = platform::askSessionBus(kWait);
  if (answer.state != platform::SessionBusAnswer::State::silent) return;
  std::fprintf(stderr,
               "orbelan: %s did not answer within %lld s; the screen reader bridge, the secret store and the "
               "input-method switch are off for this run\n",
               answer.bus.c_str(), static_cast<long long>(kWait.count()));
  platform::turnSessionBusOff();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so every thread keeps the signals blocked.
  platform::SignalWatch stopSignals;
  if (int error = stopSignals.open({SIGTERM, SIGINT}); error != 0) {
    std::fprintf(stderr, "orbelan: cannot watch signals (errno %d)\n", error);
    return 1;
  }

  leaveASilentSessionBusBehind();

  runner::RunnerOptions options;
  options.handleTerminationSignals = false;
  options.registerPlugins = runner::registerOrbelanPlugins;
  options.onApplication = [&stopSignals](QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("orbelan"));
    auto* stop = new QSocketNotifier(stopSignals.fd(), QSocketNotifier::Read, &app);
    QObject::connect(stop, &QSocketNotifier::activated, &app, [&stopSignals] {
      while (stopSignals.next() != 0) {
      }
      QCoreApplication::exit(0);
    });
    app.installEventFilter(new FirstFrameLine(&app));  // owned by the application
    runner::startUiInspectFromEnvironment(&app, untranslatedKeys());
  };
  options.afterLoop = [] {
    app::logUtil().waitForFileWrites();
    app::AppStorage::close();
    std::fflush(stdout);
  };
  return runner::runRunner(argc, argv, runner::desktopApplicationStart(), std::move(options));
}
