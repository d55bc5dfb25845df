// The one entry the runner calls with its window and messengers: opens the store,
// registers the services, starts the link router, starts file logging, hands the
// application's messenger to every channel user, fixes the frameless 384 x 728
// window and starts the root.
#pragma once

#include <QString>

#include <memory>

#include "app/kit/future.h"
#include "app/yarv/app_root/my_app.h"
#include "app/yarv/bindings/desktop_main_bindings.h"

class QStackedWidget;
class QWidget;

namespace platform {
class SecretStore;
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
  // File logging needs the store's account keys; tests may leave it off.
  bool fileLogging = true;
  // Google and Apple through the browser, and the passkey names, for the user service.
  bool desktopSignIn = true;
};

// Completes once the root shows "/splash".
kit::Task<std::unique_ptr<MyApp>> startDesktopApp(DesktopStartParts parts);

}  // namespace yarv
