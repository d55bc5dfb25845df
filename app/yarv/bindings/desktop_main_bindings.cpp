/*
 * Registers the desktop application's long-lived objects in the global locator and joins them
 * through hooks: models, gRPC client, login, user and VPN services, logout handler and MFA gate.
 * dependencies() is the entry point and its order matters, because later steps look up what
 * earlier ones put there, while lazily registered services are built when first asked for. Small
 * adapters give the translator and the MFA gate their view of the language service and the
 * signed-in account. continueToForcedMfa() leads from the MFA prompt to the "/mfa" page.
 */
#include "app/yarv/bindings/desktop_main_bindings.h"

#include <QVariant>

#include "app/kit/locator.h"
#include "app/shared/modules/connection/allowed_ips/exclude_host_resolver.h"
#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/manager_config/manager_version_source.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/network_list/network_node_memory_cache.h"
#include "app/shared/modules/connection/network_list/registered_network_list_service.h"
#include "app/shared/modules/connection/tunnel_config/connection_snapshot_storage.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"
#include "app/shared/modules/mfa_forced/mfa_gate_prompt_dialog.h"
#include "app/shared/net/device/device_model.h"
#include "app/shared/net/device/device_service.h"
#include "app/shared/net/interceptors/token_refresh_interceptor.h"
#include "app/shared/net/login/login_repository.h"
#include "app/shared/net/login/login_service.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/mfa_gate/mfa_gatekeeper.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "app/shared/net/version_check/version_check_registration.h"
#include "app/kit/navigator.h"
#include "app/yarv/bindings/navigation_rail_controller.h"
#include "app/yarv/grpc_stream/grpc_stream_client.h"
#include "app/yarv/grpc_stream/grpc_stream_client_services.h"
#include "app/yarv/logout/yarv_logout_service.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/vpn/power_events_listener.h"
#include "app/yarv/vpn/desktop_vpn_stage_monitor.h"
#include "app/yarv/window/custom_title_bar.h"
#include "app/yarv/window/window_size_util.h"
#include "platform/device_info/device_info_provider.h"

namespace yarv {

namespace {

// The texts' view of the language service: the stored choice lives in the app
// settings, the locale in the service.
class AppVersionLanguageHost final : public i18n::LanguageHost {
 public:
  QString storedLanguage() const override {
    const QString stored = app::AppVersionStorage::getLanguage();
    // An empty setting means that no language was chosen and is reported as "system".
    return stored.isEmpty() ? QStringLiteral("system") : stored;
  }
  void storeLanguage(const QString& choice) override { app::AppVersionStorage::setLanguage(choice); }
  std::optional<QLocale> deviceLocale() const override { return QLocale::system(); }
  std::optional<QLocale> currentLocale() const override {
    auto service = app::AppVersionService::instance();
    if (!service) return std::nullopt;
    return service->uiLocale.value();
  }
  // The argument is ignored, so a new choice takes effect here only if storeLanguage() has saved
  // it first.
  void applyLocale(const QLocale&) override {
    // The service resolves the locale from the stored choice itself.
    if (auto service = app::AppVersionService::instance()) service->applyStoredLanguage();
  }
  bool isChinese() const override {
    auto service = app::AppVersionService::instance();
    // Without the service the answer is true, in line with the Chinese locale that
    // MyApp::translateQtControls() falls back to.
    return !service || service->isChinese.value();
  }
  bool isRegistered() const override { return kit::Locator::instance().isRegistered<app::AppVersionService>(); }
};

// setLanguageHost() gets the address of this host, so a static keeps it valid until the program
// ends.
AppVersionLanguageHost& languageAdapter() {
  static AppVersionLanguageHost host;
  return host;
}

// What the MFA gate reads of the signed-in account.
class UserModelMfaFacts final : public app::MfaAccountFacts {
 public:
  QString accountId() const override {
    auto* model = app::UserModel::instance();
    return model ? model->accountId : QString();
  }
  // One method of the three is enough: a confirmed e-mail entry with no phone and no TOTP gives
  // true. Without a user model the answer is false.
  bool hasOwnMfaMethod() const override {
    auto* model = app::UserModel::instance();
    if (!model) return false;
    const app::MfaMethods& methods = model->mfaMethods.value();
    return methods.totp || !methods.email.isEmpty() || !methods.phone.isEmpty();
  }
};

}  // namespace

kit::Task<void> continueToForcedMfa(app::ForcedMfaMode mode) {
  kit::Navigator* navigator = appui::rootNavigator();
  // The prompt that led here may still be open. The hasModal() test keeps pop() from taking away
  // an ordinary page when no dialog is up.
  if (navigator && navigator->hasModal()) navigator->pop();
  const QSizeF size(384, 728);
  // Equal upper and lower limits pin the window to 384 x 728. All three calls are awaited before
  // the push, so the page opens in a window that has been given its final size; the resize happens
  // even without a navigator.
  co_await WindowSizeUtil::updateMaxSize(size);
  co_await WindowSizeUtil::updateMinSize(size);
  co_await WindowSizeUtil::setWindowSize(size);
  if (navigator) {
    // The mode travels as the route's argument, which the "/mfa" builder hands to its page. The
    // result of the push is not awaited.
    auto pushed = navigator->push(QStringLiteral("/mfa"), QVariant::fromValue(mode));
    (void)pushed;
  }
}

DesktopMainBindings::DesktopMainBindings(DesktopBindingsParts parts) : parts_(std::move(parts)) {}
DesktopMainBindings::~DesktopMainBindings() = default;

// Detaches the language adapter and nothing else; what was put in the locator stays there.
void DesktopMainBindings::resetForTests() { i18n::setLanguageHost(nullptr); }

void DesktopMainBindings::dependencies() {
  auto& locator = kit::Locator::instance();
  auto userModel = locator.put(std::make_shared<app::UserModel>(), {}, true);
  // A user model that already has a device model keeps it. LoginService's deviceInfo hook later
  // reads the device through this link.
  if (!userModel->deviceModel()) userModel->setDeviceModel(std::make_shared<app::DeviceModel>());
  locator.put(std::make_shared<connection::VirtualNetwork>(), {}, true);
  // A token source from the caller wins; otherwise the stored token is read anew at each call, so
  // a later sign-in is seen.
  auto token = parts_.accessToken ? parts_.accessToken : [] { return app::UserLoginStorage::getAccessToken(); };
  locator.put(std::make_shared<TrayController>(token), {}, true);
  // The order of these calls follows their lookups. putApiService() prepares a
  // VirtualNetworkService that needs the manager model and the client, putUtils() needs the client
  // and the snapshot storage, and registerVpnService() finally resolves the VirtualNetworkService.
  putService();
  putModel();
  putRepository();
  putApiService();
  {
    // This lookup relies on putRepository() having registered the client. The reference stays
    // valid after the returned pointer is gone because the locator holds the client permanently.
    auto& client = *locator.find<orbelan::net::GrpcClient>();
    auto channels = locator.find<orbelan::net::GrpcChannelFactory>();
    locator.put(std::make_shared<GrpcStreamClient>(applicationStreamClientDeps(client, channels)), {}, true);
  }
  putUtils();
  putController();
  registerVpnService();
}

void DesktopMainBindings::putService() {
  auto& locator = kit::Locator::instance();
  // The traffic-obfuscation relay is the runner's; nothing of it lives here.
  if (!i18n::translator().hasTables()) i18n::translator().registerTables(i18n::Languages::keys());
  auto language = std::make_shared<app::AppVersionService>();
  // The adapter holds no service of its own but looks it up when asked, so it can be set before
  // the service enters the locator.
  i18n::setLanguageHost(&languageAdapter());
  locator.put(language, {}, true);
}

void DesktopMainBindings::putModel() {
  auto& locator = kit::Locator::instance();
  locator.put(std::make_shared<app::YarvManager>(), {}, true);
  locator.put(std::make_shared<app::ManagerConfig>(), {}, true);
}

void DesktopMainBindings::putRepository() {
  auto& locator = kit::Locator::instance();
  // Works on a copy, so moving it into the registration leaves parts_ intact. The default loader
  // steps in when the caller supplied none.
  orbelan::net::GrpcClientParts grpc = parts_.grpc;
  if (!grpc.loadManagerConfig) grpc.loadManagerConfig = app::managerConfigLoader();
  auto client = orbelan::net::registerGrpcClient(locator, std::move(grpc));
  orbelan::net::VersionCheckParts version;
  version.websiteUrl = parts_.websiteUrl;
  // The version the build was configured with is the one the manager's limits judge.
  version.appVersion = [] {
    // An unknown version becomes an empty string.
    return platform::deviceInfoProvider().applicationVersion().value_or(QString()).toStdString();
  };
  version.managerVersion = app::managerVersionSource();
  orbelan::net::registerVersionCheck(locator, std::move(version));
  // Renewed tokens are written to the user model found at that moment, so the account's copy
  // follows the interceptor. If there is no model, nothing is stored.
  app::TokenRefreshInterceptor::shared(*client)->setTokenStore([](const QString& access, const QString& refresh) {
    if (auto* model = app::UserModel::instance()) model->updateToken(access, refresh);
  });
  locator.put(std::make_shared<app::LoginRepository>(*client), {}, true);
  locator.put(std::make_shared<app::UserRepository>(*client), {}, true);
}

void DesktopMainBindings::putApiService() {
  auto& locator = kit::Locator::instance();
  // lazyPut() stores a factory, so these services may name dependencies that are registered later,
  // as long as these exist at the first lookup.
  locator.lazyPut<app::LoginService>(
      [] {
        app::LoginServiceDeps deps;
        deps.deviceInfo = []() -> kit::Task<manager::v25::client::Device::Info> {
          auto* model = app::UserModel::instance();
          // The user model exposes its device model through a base type, hence the cast. With no
          // user model, no device or another device type, the result is an empty Info instead of a
          // failure.
          auto* device = model ? dynamic_cast<app::DeviceModel*>(model->deviceModel()) : nullptr;
          if (!device) co_return manager::v25::client::Device::Info{};
          co_return co_await device->buildDeviceInfoProto();
        };
        return app::LoginService::fromLocator(std::move(deps));
      },
      {}, true);
  // The hooks are copied into the factory, which therefore does not depend on this object still
  // being there.
  locator.lazyPut<app::UserService>([hooks = parts_.userHooks] { return app::UserService::fromLocator(hooks); }, {},
                                    true);
  locator.lazyPut<app::DeviceService>([] { return app::DeviceService::fromLocator(); }, {}, true);
  locator.lazyPut<connection::NetworkNodeMemoryCache>(
      [] { return std::make_shared<connection::NetworkNodeMemoryCache>(); }, {}, true);
  locator.lazyPut<connection::RegisteredNetworkListService>(
      [] { return connection::RegisteredNetworkListService::fromLocator(); }, {}, true);
  // The last connection's details, kept in the key-value store (open by now) and
  // cleared by the logout.
  auto snapshots = std::make_shared<connection::KeyValueConnectionSnapshots>(app::AppStorage::store(),
                                                                             connection::ConnectionLog{});
  // The aliasing constructor gives a pointer that targets storage() but shares ownership of the
  // whole snapshots object. Users see just the interface, and the object around it stays alive as
  // long as the pointer does.
  locator.put(std::shared_ptr<connection::ConnectionSnapshotStorage>(snapshots, &snapshots->storage()), {}, true);
  locator.lazyPut<connection::VirtualNetworkService>(
      [messenger = parts_.engineMessenger] {
        // Finds the cache and the list service now so that they exist beside the service.
        auto& registry = kit::Locator::instance();
        registry.find<connection::NetworkNodeMemoryCache>();
        registry.find<connection::RegisteredNetworkListService>();
        // The service gets a bare pointer to the resolver, so a static keeps it alive for the rest
        // of the program.
        static connection::SystemHostResolver hosts;
        connection::VirtualNetworkServiceDeps deps;
        // Registered permanently before, so it outlives the service; processing a
        // configuration writes into it.
        deps.network = registry.find<connection::VirtualNetwork>().get();
        deps.resolver = &hosts;
        deps.runnerMessenger = messenger;  // stops the runner's traffic obfuscation
        // The manager stays outside the tunnel: its address, and the address the
        // channel dials when the name no longer resolves.
        deps.currentManagerAddress = [manager = registry.find<app::YarvManager>()] {
          // The address is read at each call, so a switch to another manager is followed without
          // rebuilding the service.
          return manager->currentAddress.value().toStdString();
        };
        deps.cachedManagerExcludeIpFor = [client = registry.find<orbelan::net::GrpcClient>()](const std::string& host) {
          return client->cachedManagerExcludeIpFor(host);
        };
        deps.signedInAccountId = [] {
          // The account is looked up at each call because it can change while the service lives.
          // With nobody to ask, the id is an empty string.
          auto* user = app::UserModel::instance();
          return user != nullptr ? user->accountId.toStdString() : std::string();
        };
        // A bare pointer again: the permanent registration made above keeps the storage alive.
        deps.snapshots = registry.find<connection::ConnectionSnapshotStorage>().get();
        return std::make_shared<connection::VirtualNetworkService>(std::move(deps));
      },
      {}, true);
}

void DesktopMainBindings::putUtils() {
  auto& locator = kit::Locator::instance();
  auto client = locator.find<orbelan::net::GrpcClient>();
  app::LogoutServices services;
  services.client = client.get();
  services.serverLogout = []() -> kit::Task<std::optional<QString>> {
    // The user service is resolved when a logout happens, so setting up the handler does not build
    // it.
    auto users = kit::Locator::instance().find<app::UserService>();
    if (!users) co_return std::nullopt;
    co_return co_await users->logOutForLogoutHandler();
  };
  services.showLoadingOverlay = [] { appui::LoadingOverlay::show(); };
  services.hideLoadingOverlay = [] { appui::LoadingOverlay::hide(); };
  YarvLogoutDeps logoutDeps;
  // The lambda shares ownership of the storage, so it can be cleared for as long as the logout
  // service exists.
  logoutDeps.clearConnectionSnapshot = [snapshots = locator.find<connection::ConnectionSnapshotStorage>()] {
    snapshots->clear();
  };
  auto logout = std::make_shared<YarvLogoutService>(std::move(logoutDeps), std::move(services));
  // The handler is set as a bare pointer, and it is the permanent locator entry below that keeps
  // it alive.
  app::BaseLogoutHandler::setGlobalInstance(logout.get());
  app::logUtil().info(QStringLiteral("YarvLogoutService 已注册为全局登出处理器"));
  locator.put(logout, {}, true);

  auto& gate = app::MfaGatekeeper::instance();
  gate.setPresenter([](app::ForcedMfaMode mode) -> kit::Task<void> {
    // The presenter waits for the dialog, but its callback starts continueToForcedMfa() without
    // waiting, since that coroutine closes an open dialog itself before it resizes the window and
    // pushes the page.
    co_await app::MfaGatePromptDialog::show(mode, [mode] {
      auto continuing = continueToForcedMfa(mode);
      (void)continuing;
    });
  });
  gate.setFlowResume([] {
    // The login service is looked up when the gate asks for the resume step, so this set-up does
    // not build it early.
    auto login = kit::Locator::instance().find<app::LoginService>();
    return login->flowResume();
  });
  gate.setAccountFacts(std::make_shared<UserModelMfaFacts>());
}

void DesktopMainBindings::putController() {
  auto& locator = kit::Locator::instance();
  locator.put(std::make_shared<NavigationRailController>(), {}, true);
  locator.put(std::make_shared<CustomTitleController>(), {}, true);
}

void DesktopMainBindings::registerVpnService() {
  auto& locator = kit::Locator::instance();
  // The result is dropped on purpose of its side effect: the lookup runs the lazy factory, so the
  // service, its cache and its list service exist before the connection controller is created.
  locator.find<connection::VirtualNetworkService>();
  locator.put(std::make_shared<connection::VpnConnectionController>(), {}, true);
  // Without a messenger to the engine there is no source of power events, and the listener is not
  // started.
  if (parts_.engineMessenger) PowerEventsListener::initialize(*parts_.engineMessenger);
  locator.lazyPut<connection::BaseVpnStageMonitor>([] { return std::make_shared<DesktopVpnStageMonitor>(); }, {},
                                                   true);
  auto vpn = std::make_shared<DesktopVpnService>(parts_.vpn);
  // The service is created and initialised right away, before it can be looked up. The lazy entry
  // below builds nothing: its factory captures this instance and hands it out as the base type,
  // sharing ownership.
  vpn->initService();
  locator.lazyPut<connection::VpnService>([vpn] { return std::static_pointer_cast<connection::VpnService>(vpn); },
                                          {}, true);
}

}  // namespace yarv
