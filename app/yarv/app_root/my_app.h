// The desktop application's root: the tray, the application's lifecycle and the
// desktop's appearance, and the window's routes starting at "/splash".
#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "app/kit/future.h"
#include "app/kit/subscription.h"

class QStackedWidget;
class QTranslator;
class QWidget;

namespace kit {
class Navigator;
}
namespace uiengine {
class BinaryMessenger;
}
namespace platform {
class CompositorWatch;
class WindowCutter;
}
namespace appui {
class OpaqueWindowShaper;
}

namespace yarv {

class TrayFacility;
class TrayManagerUtil;
class TrayMenuManager;

struct MyAppParts {
  // Where the tray is drawn; none: the system tray.
  TrayFacility* trayFacility = nullptr;
  // The application's side of the link to the runner: carries the native
  // confirmation dialog the tray's actions ask.
  uiengine::BinaryMessenger* messenger = nullptr;
  // Whether a compositing manager draws the desktop; none: the display's.
  platform::CompositorWatch* compositor = nullptr;
};

class MyApp final : public QObject {
 public:
  MyApp(QWidget* window, QStackedWidget* host, MyAppParts parts);
  ~MyApp() override;

  // Set-up: lifecycle observer, the tray menu, the tray (not awaited), then the
  // window's routes at "/splash" with the title.
  void start();

  kit::Navigator& navigator() { return *navigator_; }
  bool trayReady() const { return trayReady_; }
  TrayMenuManager* trayMenu() const { return menu_.get(); }

  // The lifecycle hook: only with the connection controller registered.
  static void onLifecycle(bool resumed);
  // The appearance hook: the tray icon follows once the tray is ready.
  void onAppearanceChanged();

  static kit::Task<void> openSpaceInManager(QString spaceId);
  static kit::Task<void> refreshAfterJoin(QString spaceId);
  // The invitation coordinator's error: an error toast.
  static kit::Task<void> showInvitationError(QString text);
  bool invitationsReady() const { return invitationsReady_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  kit::Task<void> initTray();
  void frameThePages();
  void translateQtControls();
  void afterFirstFrame();

  QWidget* window_;
  QStackedWidget* host_;
  MyAppParts parts_;
  std::unique_ptr<kit::Navigator> navigator_;
  std::unique_ptr<TrayFacility> ownFacility_;
  std::unique_ptr<platform::CompositorWatch> ownCompositor_;
  std::unique_ptr<platform::WindowCutter> cutter_;
  std::unique_ptr<appui::OpaqueWindowShaper> shaper_;
  std::unique_ptr<TrayMenuManager> menu_;
  std::unique_ptr<TrayManagerUtil> util_;
  std::unique_ptr<QTranslator> qtTranslator_;
  bool trayReady_ = false;
  bool firstFrameSeen_ = false;
  bool invitationsReady_ = false;
  kit::Subscription lifecycle_;
  kit::Subscription trayStatus_;
  kit::Subscription localeWatch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace yarv
