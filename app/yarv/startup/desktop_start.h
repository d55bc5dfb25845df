// The one entry the runner calls with its window and messengers. It runs the
// start-up's sixteen steps in order, each awaited (the window options are not):
// UI binding, connectivity watch, width classes, window facility, passkey
// database, key-value store, service registrations, installation flag, sign-up
// attribution and link router, file logging, clean-up of system services, window
// options, close handling, Google sign-in, the root at "/splash", and the Qt
// message handler. A step that fails ends the start: the reason is logged and
// shown in a plain message box, and no root comes back (the runner then exits
// with code 1).
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include "app/kit/future.h"
#include "app/yarv/app_root/my_app.h"
#include "app/yarv/bindings/desktop_main_bindings.h"
#include "app/yarv/startup/blocking_work.h"

class QStackedWidget;
class QWidget;

namespace platform {
class CompositorWatch;
class SecretStore;
class ServiceManager;
}

namespace yarv {

class WindowFacility;

struct DesktopStartParts {
  QWidget* window = nullptr;
  // The navigator's stack inside `window`.
  QStackedWidget* host = nullptr;
  // The application's side of the channel to the runner: every call the
  // application makes to the runner (tunnel plug-in, log, power, confirmations,
  // obfuscation, links) goes out on it.
  uiengine::BinaryMessenger* engine = nullptr;
  // The runner's side, where the runner serves its channels; the start itself
  // sends nothing on it.
  uiengine::BinaryMessenger* runner = nullptr;
  // Empty: the default data folder.
  QString dataFolder;
  // None: the system keychain.
  std::shared_ptr<platform::SecretStore> secrets;
  DesktopBindingsParts bindings;
  // None: the window itself and the system tray.
  WindowFacility* windowFacility = nullptr;
  TrayFacility* trayFacility = nullptr;
  // Whether a compositing manager draws the desktop; none: the display's.
  platform::CompositorWatch* compositor = nullptr;
  // File logging needs the store's account keys; tests may leave it off.
  bool fileLogging = true;
  // Google and Apple through the browser, and the passkey names, for the user service.
  bool desktopSignIn = true;
  // The system's service manager for the clean-up; none: systemd's, refused
  // rather than asking for a password.
  std::shared_ptr<platform::ServiceManager> services;
  // Where the service manager's calls run; none: off the loop.
  BlockingWork blockingWork;
  // Shows the start failure; none: a plain message box.
  std::function<void(const QString& text)> showStartFailure;
  // Told after each step (its number from 1, name and duration); for tests and
  // the start-up benchmark.
  std::function<void(int step, const QString& name, std::chrono::nanoseconds took)> onStep;
};

inline constexpr const char* kStartFailurePrefix = "Orbelan could not start: ";

// The application's `main`: completes once the root shows "/splash"; null when a
// step failed.
kit::Task<std::unique_ptr<MyApp>> startDesktopApp(DesktopStartParts parts);

}  // namespace yarv
