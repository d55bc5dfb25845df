#include "app/yarv/tray/tray_wiring.h"

#include <QApplication>
#include <QEvent>

#include "app/kit/locator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/control/vpn_service_session_ready_mixin.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/yarv/native_dialog/native_dialog_service.h"
#include "app/yarv/tray/qt_tray_facility.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/window/window_manager_util.h"

namespace yarv {

TrayMenuDeps trayMenuDepsFromRegistry() {
  auto& locator = kit::Locator::instance();
  TrayMenuDeps deps;
  deps.controller = locator.find<connection::VpnConnectionController>().get();
  deps.tray = locator.find<TrayController>().get();
  deps.virtualNetwork = locator.find<connection::VirtualNetwork>().get();
  deps.latency = &connection::NodeLatencyManager::instance();
  deps.traffic = &orbelan::connection::TrafficStatsManager::instance();
  auto* controller = deps.controller;
  deps.vpnRetrying = [controller] {
    if (controller == nullptr) return false;
    auto service = std::dynamic_pointer_cast<connection::VpnServiceSessionReadyMixin>(controller->vpnService());
    return service && service->retrying();
  };
  deps.isDark = [] { return paletteIsDark(); };
  deps.assetExists = [](const QString& path) { return trayArtworkExists(path); };
  if (auto language = locator.find<app::AppVersionService>()) deps.isChinese = &language->isChinese;
  return deps;
}

namespace {

class PaletteWatch final : public QObject {
 public:
  explicit PaletteWatch(TrayMenuManager& menu) : menu_(menu) { qApp->installEventFilter(this); }
  ~PaletteWatch() override {
    if (qApp != nullptr) qApp->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
      [](TrayMenuManager* menu) -> kit::Task<void> {
        auto updating = menu->updateIcon();
        co_await updating;
      }(&menu_);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TrayMenuManager& menu_;
};

}  // namespace

std::unique_ptr<QObject> followPaletteForTrayIcon(TrayMenuManager& menu) { return std::make_unique<PaletteWatch>(menu); }

TrayActions trayActionsForDesktop(uiengine::BinaryMessenger& runner) {
  TrayActions actions;
  auto dialog = std::make_shared<NativeDialogService>(runner);
  actions.confirm = [dialog](QString message, QString confirmText, QString cancelText) -> kit::Task<bool> {
    auto asking = dialog->showConfirm(message.toStdString(), confirmText.toStdString(), cancelText.toStdString());
    const ConfirmAnswer answer = co_await asking;
    co_return answer.confirmed && !answer.failure;
  };
  actions.showAndActivateWindow = [] {
    [](WindowManagerUtil* util) -> kit::Task<void> {
      auto showing = util->showAndActivateWindow();
      co_await showing;
    }(&WindowManagerUtil::instance());
  };
  actions.errorToast = [](const QString& text) { appui::showFeedbackErrorToast(text); };
  return actions;
}

}  // namespace yarv
