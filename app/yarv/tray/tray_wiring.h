// The tray's collaborators as the running application has them: the services
// registered in the locator, the process instances, the Qt palette and artwork,
// the native confirm dialog, the window and the error toast. For the shell.
#pragma once

#include <QObject>

#include <memory>

#include "app/yarv/tray/tray_manager_util.h"
#include "app/yarv/tray/tray_menu_manager.h"

namespace uiengine {
class BinaryMessenger;
}

namespace yarv {

TrayMenuDeps trayMenuDepsFromRegistry();
// Sets the icon again whenever the desktop's palette changes (light or dark), for
// as long as the returned object lives.
std::unique_ptr<QObject> followPaletteForTrayIcon(TrayMenuManager& menu);
// `runner` carries "yarv/native_dialog"; the other steps stay the controller's.
TrayActions trayActionsForDesktop(uiengine::BinaryMessenger& runner);

}  // namespace yarv
