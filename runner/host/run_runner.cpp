/*
 * Runs the program from the command line to the exit code. The instance lock decides the path: a
 * second start passes its link to the running one and returns, while the first builds the Qt
 * application, the host window and the hand-over server, then enters the event loop. Trouble with
 * the folder, the lock, the socket or the window ends in 1.
 */
#include "runner/host/run_runner.h"

#include <QApplication>
#include <QPointer>

#include <cstdio>
#include <variant>

#include "runner/deep_link/deep_link.h"
#include "runner/host/quit_signals.h"
#include "runner/single_instance/handover_client.h"
#include "runner/single_instance/handover_server.h"
#include "runner/single_instance/instance_folder.h"
#include "runner/single_instance/instance_lock.h"

namespace runner {

int runRunner(int argc, char** argv, ApplicationStart start, RunnerOptions options) {
  // Read before QApplication is constructed, because that removes the options it recognises from
  // argc and argv.
  std::vector<std::string> arguments = collectArguments(argc, argv);
  std::string launchLink = chooseLaunchLink(arguments);

  // One instance per user. Only a lock held by a running instance leads to the
  // hand-over; any other trouble with the folder or the lock is an error.
  auto folder = prepareInstanceFolder(userRuntimeFolder());
  if (auto* error = std::get_if<InstanceFolderError>(&folder)) {
    std::fprintf(stderr, "orbelan: cannot keep a single instance: %s\n", error->message.c_str());
    return 1;
  }
  const std::string& instanceFolder = std::get<std::string>(folder);
  auto lock = InstanceLock::acquire(instanceFolder);
  if (auto* failed = std::get_if<InstanceLock::Failed>(&lock)) {
    std::fprintf(stderr, "orbelan: cannot keep a single instance: %s\n", failed->message.c_str());
    return 1;
  }
  const std::string socketPath = instanceFolder + "/runner.sock";
  if (std::holds_alternative<InstanceLock::HeldElsewhere>(lock)) {
    // Happens before any QApplication exists, so a second start needs no display connection. An
    // empty launchLink is handed over too.
    const std::string failure = handOver(socketPath, launchLink);
    if (!failure.empty()) {
      std::fprintf(stderr, "orbelan: another instance runs, but the hand-over failed: %s\n", failure.c_str());
      return 1;
    }
    return 0;
  }

  QApplication application(argc, argv);
  // The window stays hidden until the application is built and may be hidden later; the program's
  // end hangs on its destruction instead.
  QApplication::setQuitOnLastWindowClosed(false);
  if (options.handleTerminationSignals) quitOnTerminationSignals(&application);
  if (options.onApplication) options.onApplication(application);

  HostWindowParts parts;
  parts.start = std::move(start);
  parts.arguments = std::move(arguments);
  parts.registerPlugins = std::move(options.registerPlugins);
  parts.native = std::move(options.native);
  parts.onShown = std::move(options.onShown);
  // Queued: the start may fail before the loop runs, and an exit before exec is lost.
  parts.onStartFailed = [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection); };
  // The window deletes itself when closed, so the pointer may already be null at the deletes
  // below, which then do nothing.
  QPointer<HostWindow> window = new HostWindow(std::move(parts));
  window->setLaunchLink(launchLink);
  // Destroying the window ends the program.
  QObject::connect(window.data(), &QObject::destroyed, &application, [] {
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });

  HandOverServer server([window](const std::optional<std::string>& link) {
    if (window) window->handOver(link);
  });
  // Listening starts before the window is created, so a start made meanwhile can already reach
  // this instance; the window keeps its link as pending.
  if (const std::string failure = server.listen(socketPath); !failure.empty()) {
    std::fprintf(stderr, "orbelan: cannot keep a single instance: %s\n", failure.c_str());
    delete window.data();
    return 1;
  }

  if (!window->create()) {
    std::fprintf(stderr, "orbelan: the main window could not be created\n");
    delete window.data();
    return 1;
  }
  const int code = application.exec();
  // Widgets must be destroyed while the QApplication still exists. The server outlives the window
  // here, which is why its callback checks the pointer.
  delete window.data();
  if (options.afterLoop) options.afterLoop();
  return code;
}

}  // namespace runner
