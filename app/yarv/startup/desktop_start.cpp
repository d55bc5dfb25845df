#include "app/yarv/startup/desktop_start.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QStackedWidget>
#include <QWidget>

#include <exception>
#include <optional>

#include "app/kit/focus_home.h"
#include "app/kit/key_press_guard.h"
#include "app/shared/common/app_config_channel/app_config_channel.h"
#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/logging/api_logger.h"
#include "app/shared/common/logging/governed_log_event.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/logging/qt_message_hook.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/official_manager_addresses.h"
#include "app/shared/common/storage/stored_logging_accounts.h"
#include "app/shared/common/ui/feedback/error_toast_sink.h"
#include "app/shared/common/ui/responsive/responsive_manager.h"
#include "app/shared/modules/attribution/registration_attribution_service.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/modules/deep_link/app_deep_link_router_service.h"
#include "app/shared/modules/login/desktop/desktop_sign_in_hooks.h"
#include "app/shared/modules/login/desktop/google_auth_service.h"
#include "app/shared/modules/passkey/passkey_user_names.h"
#include "app/yarv/startup/service_cleanup.h"
#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"
#include "app/yarv/window/qt_window_facility.h"
#include "app/yarv/window/window_facility.h"
#include "app/yarv/window/window_manager_util.h"
#include "app/yarv/window/window_size_util.h"
#include "platform/secret_store/keychain_secret_store.h"
#include "platform/systemd/systemd_service_manager.h"
#include "platform/systemd/unit_file.h"

namespace yarv {

namespace {

constexpr char kTag[] = "app.startup";

// Times the steps and tells the caller after each one.
class StepClock {
 public:
  explicit StepClock(const DesktopStartParts& parts) : onStep_(parts.onStep) { timer_.start(); }
  void done(const char* name) {
    const std::chrono::nanoseconds took(timer_.nsecsElapsed());
    ++step_;
    if (onStep_) onStep_(step_, QString::fromLatin1(name), took);
    timer_.restart();
  }
  int next() const { return step_ + 1; }

 private:
  std::function<void(int, const QString&, std::chrono::nanoseconds)> onStep_;
  QElapsedTimer timer_;
  int step_ = 0;
};

void showPlainFailure(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Orbelan"), text, QMessageBox::Ok);
  box.exec();
}

using Fail = std::function<void(const QString& reason)>;

kit::Task<std::unique_ptr<MyApp>> runSteps(DesktopStartParts parts, StepClock& steps, Fail fail) {
  // 1. The UI binding: widgets need the one QApplication.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    fail(QStringLiteral("no UI application"));
    co_return std::unique_ptr<MyApp>();
  }
  // The keyboard's rules for every window: a key acts once per press, and the focus
  // finds its control again after a rebuild.
  kit::KeyPressGuard::install();
  kit::FocusHome::install();
  steps.done("ui binding");

  // 2. Connectivity watch.
  connection::networkStatus().initNetworkWatch();
  steps.done("network watch");

  // 3. Width classes.
  if (parts.window) appui::ResponsiveManager::instance().init(parts.window);
  steps.done("width classes");

  // 4. The window-management facility: the runner's, else one over the window.
  static std::unique_ptr<QtWindowFacility> ownWindow;
  if (parts.windowFacility) {
    setWindowFacility(parts.windowFacility);
  } else if (parts.window) {
    ownWindow = std::make_unique<QtWindowFacility>(parts.window);
    setWindowFacility(ownWindow.get());
  } else {
    fail(QStringLiteral("no window"));
    co_return std::unique_ptr<MyApp>();
  }
  steps.done("window manager");

  // 5. The passkey table opens its SQLite file on its own worker at first use:
  // there is no database factory to choose.
  steps.done("passkey database");

  // 6. The key-value store, its folder made when missing, loaded before use.
  const QString folder = parts.dataFolder.isEmpty() ? app::AppStorage::defaultFolder() : parts.dataFolder;
  auto secrets =
      parts.secrets ? parts.secrets : std::make_shared<platform::KeychainSecretStore>(QStringLiteral("Orbelan"));
  auto opening = app::AppStorage::open(folder, secrets);
  co_await opening;
  steps.done("key-value store");

  // 7. Every service, found by type from here on.
  // Before anything logs a manager call or a governed event.
  app::ApiLogger::setContractErrorCodeLookup(
      [](QStringView code) { return errors::ErrorCodeMessages::hasCode(code.toString()); });
  const auto& official = app::OfficialManagerAddresses::current();
  app::GovernedLogEvent::setApprovedManagerHosts({official.currentHost, official.legacyHost});
  parts.bindings.engineMessenger = parts.engine;
  if (parts.desktopSignIn) {
    app::UserServiceHooks& hooks = parts.bindings.userHooks;
    if (!hooks.google) app::useDesktopSignIn(hooks);
    if (!hooks.updatePasskeyUserNames) hooks.updatePasskeyUserNames = app::passkeyUserNameUpdater();
  }
  TunnelPlugin::useMessenger(parts.engine);
  DesktopMainBindings(std::move(parts.bindings)).dependencies();
  appui::installFeedbackErrorToastSink();
  steps.done("registrations");

  // 8. The installation flag (never a disk image here).
  app::AppConfigChannel::isDmg();
  steps.done("installation flag");

  // 9. Sign-up attribution, with the link router asking the runner for the link
  // the program was started with.
  app::AppDeepLinkRouterService::instance().setMessenger(parts.engine);
  auto attribution = app::RegistrationAttributionService::instance().initialize();
  co_await attribution;
  steps.done("attribution");

  // 10. File logging (which tells the tunnel plug-in), then no console.
  if (parts.fileLogging) {
    static app::StoredLoggingAccounts accounts;
    app::logUtil().setAccountStore(&accounts);
    app::logUtil().setPluginMessenger(parts.engine);
    auto logging = app::logUtil().initFileLogging();
    co_await logging;
    app::logUtil().setConsoleEnabled(false);
  }
  steps.done("file logging");

  // 11. Services left behind by a previous run or an older client.
  ServiceCleanup cleanup;
  cleanup.services = parts.services ? parts.services
                                    : std::make_shared<platform::SystemdServiceManager>(
                                          platform::systemdUnitDirectory(), /*askPassword=*/false);
  cleanup.blocking = parts.blockingWork;
  auto cleaning = serviceQuery(std::move(cleanup));
  co_await cleaning;
  steps.done("service clean-up");

  // 12. The window's options; shown, framed and sized once it may be shown.
  auto options = WindowSizeUtil::init(WindowSizeUtil::kSystemHeight, WindowSizeUtil::kLoginSize.width());
  (void)options;
  steps.done("window options");

  // 13. Close handling.
  auto closing = WindowManagerUtil::instance().init();
  co_await closing;
  steps.done("close handling");

  // 14. Google sign-in.
  if (parts.desktopSignIn) app::GoogleAuthService::init();
  steps.done("google sign-in");

  // 15. The root, first at "/splash".
  if (parts.host == nullptr) {
    fail(QStringLiteral("no view for the pages"));
    co_return std::unique_ptr<MyApp>();
  }
  MyAppParts appParts;
  appParts.trayFacility = parts.trayFacility;
  appParts.compositor = parts.compositor;
  appParts.messenger = parts.engine;
  auto root = std::make_unique<MyApp>(parts.window, parts.host, appParts);
  root->start();
  steps.done("ui");

  // 16. The log's handler of Qt's diagnostics (in place already when file logging ran).
  app::installQtMessageHook();
  steps.done("error hook");
  co_return root;
}

}  // namespace

kit::Task<std::unique_ptr<MyApp>> startDesktopApp(DesktopStartParts parts) {
  StepClock steps(parts);
  auto show = parts.showStartFailure ? parts.showStartFailure : std::function<void(const QString&)>(showPlainFailure);
  Fail fail = [&steps, show](const QString& reason) {
    app::logUtil().error(QStringLiteral("start-up step %1 failed: %2").arg(steps.next()).arg(reason),
                         QString::fromLatin1(kTag));
    show(QString::fromLatin1(kStartFailurePrefix) + reason);
  };
  std::optional<QString> thrown;
  try {
    auto running = runSteps(std::move(parts), steps, fail);
    co_return co_await running;
  } catch (const std::exception& error) {
    thrown = QString::fromUtf8(error.what());
  } catch (...) {
    thrown = QStringLiteral("unknown error");
  }
  fail(*thrown);
  co_return std::unique_ptr<MyApp>();
}

}  // namespace yarv
