// The more-settings screen's world: a client joined to the test manager with an
// account signed in, the manager's configuration loaded from it, the language
// service over a fake device language, the user model with this device's version,
// the real user service behind the recording logout handler, a recording URL
// launcher, and a shown window with a root navigator.
#pragma once

#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/net/config_repository/config_repository.h"
#include "app/shared/net/device/device_model.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "app/shared/net/user_service/user_service.h"
#include "platform/system_locale/system_locale.h"
#include "tests/app/shared/net/repository/call_layer_fixture.h"
#include "tests/support/recording_url_launcher.h"

namespace moresettings {

namespace pb = manager::v25::client;
using testmanager::Reply;

inline const QLocale kChinese(QLocale::Chinese, QLocale::China);
inline const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// The username and password method is added whatever the arguments are, so two configurations
// built here differ in the two flags alone.
inline pb::GlobalConfig globalConfig(bool selfRegistration, bool feedback) {
  pb::GlobalConfig config;
  config.mutable_loginmethods()->set_selfregistration(selfRegistration);
  config.mutable_loginmethods()->add_methods(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
  config.mutable_feedbackconfig()->set_enabled(feedback);
  return config;
}

// Gives a task without a result a true to return, so that await has a value to hand back and
// ASSERT_TRUE can tell that the task ran to its end.
inline kit::Task<bool> finished(kit::Task<void> task) {
  co_await task;
  co_return true;
}

class MoreSettingsFixture : public calltest::CallLayerFixture {
 protected:
  void SetUp() override {
    CallLayerFixture::SetUp();
    // A fatal failure in the base SetUp leaves that function only, so without this check the lines
    // below would go on with a half-built client and manager.
    if (HasFatalFailure()) return;
    token = QString::fromStdString(signIn().accessToken);
    // The translator outlives a single fixture, so the tables are registered by the first test
    // that finds none.
    if (!i18n::translator().hasTables()) i18n::translator().registerTables(i18n::Languages::keys());
    // The provider is passed by address and device is a member of this fixture, which is why
    // TearDown sets it back to null before the fixture goes.
    platform::setSystemLocaleProvider(&device);

    auto& locator = kit::Locator::instance();
    app::ManagerConfig::Services configServices;
    configServices.makeRepository = [this] { return std::make_shared<app::ConfigRepository>(*client); };
    configServices.currentManagerAddress = [this] { return QString::fromStdString(manager->address()); };
    managerConfig = locator.put(std::make_shared<app::ManagerConfig>(configServices));
    userModel = locator.put(std::make_shared<app::UserModel>());
    auto deviceModel = std::make_shared<app::DeviceModel>();
    deviceModel->appVersion = QStringLiteral("1.4.2");
    userModel->setDeviceModel(deviceModel);
    languageService = locator.put(std::make_shared<app::AppVersionService>(device));

    userRepository = std::make_unique<app::UserRepository>(*client, nullptr, nullptr);
    userService = std::make_unique<app::UserService>(*userModel, *userRepository, app::UserServiceHooks{});
    // Logging out through the recording handler runs the real service. The lambda reads
    // userService when it is called, so it must not be called after TearDown has reset it.
    logout->services().serverLogout = [this] { return userService->logOutForLogoutHandler(); };

    window = std::make_unique<QWidget>();
    window->resize(720, 640);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    host = new QStackedWidget(window.get());
    layout->addWidget(host);
    navigator = std::make_unique<kit::Navigator>(host);
    navigator->define("/start", [](const QVariant&) { return new QWidget; });
    auto first = navigator->push("/start");
    appui::setRootNavigator(navigator.get(), window.get());
    window->show();
    loop.drain();
  }

  void TearDown() override {
    appui::LoadingOverlay::hide();
    delete appui::currentFeedbackToast();
    // The application context is cleared first, since it was given raw pointers to the navigator
    // and the window that are destroyed next.
    appui::setRootNavigator(nullptr, nullptr);
    navigator.reset();
    window.reset();
    loop.drain();
    auto& locator = kit::Locator::instance();
    locator.remove<app::AppVersionService>({}, true);
    locator.remove<app::UserModel>({}, true);
    locator.remove<app::ManagerConfig>({}, true);
    platform::setSystemLocaleProvider(nullptr);
    // The service was built on the repository and the user model, so it goes before the
    // repository. The userModel member keeps the model alive although the locator has let go of it
    // above.
    userService.reset();
    userRepository.reset();
    CallLayerFixture::TearDown();
  }

  // Loads the manager's configuration as a join would.
  void loadConfig(bool selfRegistration, bool feedback) {
    // The reply has to be scripted before load sends the call. ASSERT_TRUE leaves only loadConfig,
    // so the calling test goes on after a failure.
    manager->on("GetGlobalConfiguration").reply(Reply::answer(globalConfig(selfRegistration, feedback)));
    ASSERT_TRUE(await(finished(managerConfig->load(std::nullopt))));
  }

  platform::FixedSystemLocaleProvider device{kEnglish};
  QString token;
  std::shared_ptr<app::ManagerConfig> managerConfig;
  std::shared_ptr<app::UserModel> userModel;
  std::shared_ptr<app::AppVersionService> languageService;
  std::unique_ptr<app::UserRepository> userRepository;
  std::unique_ptr<app::UserService> userService;
  testsupport::RecordingUrlLauncher launcher;
  std::unique_ptr<QWidget> window;
  // Owned by window through its Qt parent, so it is invalid once window is reset.
  QStackedWidget* host = nullptr;
  std::unique_ptr<kit::Navigator> navigator;
};

}  // namespace moresettings
