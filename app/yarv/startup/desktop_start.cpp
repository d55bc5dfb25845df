#include "app/yarv/startup/desktop_start.h"

#include <QStackedWidget>
#include <QWidget>

#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/logging/api_logger.h"
#include "app/shared/common/logging/governed_log_event.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/official_manager_addresses.h"
#include "app/shared/common/storage/stored_logging_accounts.h"
#include "app/shared/modules/attribution/registration_attribution_service.h"
#include "app/shared/modules/deep_link/app_deep_link_router_service.h"
#include "app/shared/common/ui/feedback/error_toast_sink.h"
#include "app/shared/common/ui/responsive/responsive_manager.h"
#include "app/shared/modules/login/desktop/desktop_sign_in_hooks.h"
#include "app/shared/modules/login/desktop/google_auth_service.h"
#include "app/shared/modules/passkey/passkey_user_names.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"
#include "app/yarv/window/qt_window_facility.h"
#include "app/yarv/window/window_facility.h"
#include "app/yarv/window/window_manager_util.h"
#include "app/yarv/window/window_size_util.h"
#include "platform/secret_store/keychain_secret_store.h"

namespace yarv {

kit::Task<std::unique_ptr<MyApp>> startDesktopApp(DesktopStartParts parts) {
  connection::networkStatus().initNetworkWatch();
  if (parts.window) appui::ResponsiveManager::instance().init(parts.window);
  const QString folder = parts.dataFolder.isEmpty() ? app::AppStorage::defaultFolder() : parts.dataFolder;
  auto secrets =
      parts.secrets ? parts.secrets : std::make_shared<platform::KeychainSecretStore>(QStringLiteral("Orbelan"));
  co_await app::AppStorage::open(folder, secrets);
  // Before anything logs a manager call or a governed event.
  app::ApiLogger::setContractErrorCodeLookup(
      [](QStringView code) { return errors::ErrorCodeMessages::hasCode(code.toString()); });
  const auto& official = app::OfficialManagerAddresses::current();
  app::GovernedLogEvent::setApprovedManagerHosts({official.currentHost, official.legacyHost});

  parts.bindings.engineMessenger = parts.engine;
  if (parts.desktopSignIn) {
    app::GoogleAuthService::init();
    app::UserServiceHooks& hooks = parts.bindings.userHooks;
    if (!hooks.google) app::useDesktopSignIn(hooks);
    if (!hooks.updatePasskeyUserNames) hooks.updatePasskeyUserNames = app::passkeyUserNameUpdater();
  }
  DesktopMainBindings(std::move(parts.bindings)).dependencies();

  // Links from the runner: the one that started the program, then every later one.
  app::AppDeepLinkRouterService::instance().setMessenger(parts.engine);
  co_await app::RegistrationAttributionService::instance().initialize();

  if (parts.fileLogging) {
    static app::StoredLoggingAccounts accounts;
    app::logUtil().setAccountStore(&accounts);
    app::logUtil().setPluginMessenger(parts.engine);
    co_await app::logUtil().initFileLogging();
    app::logUtil().setConsoleEnabled(false);
  }
  appui::installFeedbackErrorToastSink();
  TunnelPlugin::useMessenger(parts.engine);

  // The frameless window at the sign-in size; closing it hides it to the tray.
  static std::unique_ptr<QtWindowFacility> ownWindow;
  if (parts.windowFacility) {
    setWindowFacility(parts.windowFacility);
  } else if (parts.window) {
    ownWindow = std::make_unique<QtWindowFacility>(parts.window);
    setWindowFacility(ownWindow.get());
  }
  const QSizeF size(384, 728);
  co_await WindowSizeUtil::updateMaxSize(size);
  co_await WindowSizeUtil::updateMinSize(size);
  co_await WindowSizeUtil::setWindowSize(size);
  co_await WindowManagerUtil::instance().init();

  MyAppParts appParts;
  appParts.trayFacility = parts.trayFacility;
  appParts.messenger = parts.engine;
  auto root = std::make_unique<MyApp>(parts.window, parts.host, appParts);
  root->start();
  co_return root;
}

}  // namespace yarv
