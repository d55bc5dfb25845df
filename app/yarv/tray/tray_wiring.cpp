/*
 * Connects the tray to the running application by filling the dependency and action structs whose
 * callbacks the tray code later calls. Services come from the locator as raw pointers, so their
 * registrations must outlast the menu; some may be null. Palette changes are followed separately,
 * by an event filter on the application object that starts an icon update. The window and icon
 * steps start a coroutine and return without waiting for it, while confirm, disconnect and stop
 * hand their task to the caller.
 */
#include "app/yarv/tray/tray_wiring.h"

#include <QApplication>
#include <QEvent>

#include <stdexcept>

#include "app/kit/locator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/control/vpn_service_session_ready_mixin.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/yarv/native_dialog/native_dialog_service.h"
#include "app/yarv/tray/qt_tray_facility.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"
#include "app/yarv/window/process_exit.h"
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
  // The service is looked up and cast at every call, so a service the controller swaps in later is
  // seen; a null service or one without the mixin reads as not retrying.
  deps.vpnRetrying = [controller] {
    if (controller == nullptr) return false;
    auto service = std::dynamic_pointer_cast<connection::VpnServiceSessionReadyMixin>(controller->vpnService());
    return service && service->retrying();
  };
  deps.isDark = [] { return paletteIsDark(); };
  deps.assetExists = [](const QString& path) { return trayArtworkExists(path); };
  // Points into the registered service rather than copying the flag, so later changes are
  // observable; without that service the pointer stays null.
  if (auto language = locator.find<app::AppVersionService>()) deps.isChinese = &language->isChinese;
  deps.exit.disconnect = [controller]() -> kit::Task<bool> {
    // Thrown inside the coroutine, so it surfaces when the task is awaited; exit then takes the
    // same path as for a failed disconnect and goes on to stopVpn.
    if (controller == nullptr) throw std::runtime_error("no connection controller");
    co_return co_await controller->userDisconnect();
  };
  deps.exit.stopVpn = []() -> kit::Task<void> {
    auto stopping = TunnelPlugin::registerWith().stopVpn();
    const TunnelCall<bool> answer = co_await stopping;
    // Only a failed call throws; an answered false ends normally.
    if (!answer.ok()) throw std::runtime_error(answer.error->message);
  };
  deps.exit.endProcess = [](int code) { endProcess(code); };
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
    // A filter on the application object sees the events of every object in its thread, so the
    // watched check limits this to one update per application-wide change.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
      // The menu goes in as a parameter because the coroutine frame copies parameters, while
      // captures would die with this temporary lambda at the first suspension.
      [](TrayMenuManager* menu) -> kit::Task<void> {
        auto updating = menu->updateIcon();
        co_await updating;
      }(&menu_);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // Not owned: the watch has to be destroyed before the menu.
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
    // A dialog that could not be shown or answered counts as a refusal, so the guarded action does
    // not run.
    if (answer.failure) {
      app::logUtil().warning(QStringLiteral("tray confirm failed; not confirmed: %1: %2")
                                 .arg(QString::fromStdString(answer.failure->code),
                                      QString::fromStdString(answer.failure->message)),
                             QStringLiteral("tray.menu"));
      co_return false;
    }
    co_return answer.confirmed;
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
