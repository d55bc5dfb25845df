// The account security screen's world: a client joined to the test manager with an
// account signed in, the user model, manager configuration, login and user services
// registered as the shell registers them (the user service with fake Google and
// Apple sign-ins), the language service over a fake device language, toasts
// recorded with their identifiers, a recording URL launcher and a shown window
// with a root navigator.
#pragma once

#include <QAccessible>
#include <QApplication>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/base/ui_action_bus.h"
#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/net/errors/error_toasts.h"
#include "app/shared/net/login/login_repository.h"
#include "app/shared/net/login/login_service.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "app/shared/net/user_service/user_service.h"
#include "platform/system_locale/system_locale.h"
#include "tests/app/shared/net/repository/call_layer_fixture.h"
#include "tests/support/connection/feedback_toast_recorder.h"
#include "tests/support/fake_sign_in_providers.h"
#include "tests/support/recording_url_launcher.h"

namespace accountsetting {

namespace pb = manager::v25::client;
using testmanager::Reply;
using namespace std::chrono_literals;

inline const QLocale kChinese(QLocale::Chinese, QLocale::China);
inline const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Error toasts of the call layer with the identifier they carry.
class IdToastSink : public neterrors::ErrorToastSink {
 public:
  void showErrorToast(const QString& text, const std::optional<QString>& id) override {
    toasts.push_back(text + "/" + id.value_or(QString()));
  }
  std::vector<QString> toasts;
};

// Every action a controller posted on its bus, in order.
struct PostedAction {
  appbase::UiActionType type;
  QVariant data1, data2, data3;
};

class ActionLog {
 public:
  void attach(appbase::UiActionBus& bus) {
    for (int i = 0; i < appbase::kUiActionTypeCount; ++i) {
      const auto type = static_cast<appbase::UiActionType>(i);
      subscriptions_.push_back(bus.on(
          type, [this, type](const QVariant& a, const QVariant& b, const QVariant& c) { actions.push_back({type, a, b, c}); },
          this));
    }
  }
  std::vector<PostedAction> of(appbase::UiActionType type) const {
    std::vector<PostedAction> out;
    for (const auto& a : actions) if (a.type == type) out.push_back(a);
    return out;
  }
  std::vector<PostedAction> actions;

 private:
  std::vector<appbase::UiActionSubscription> subscriptions_;
};

inline pb::GlobalConfig::LoginMethods methods(std::vector<pb::Auth::CredentialMethod> list) {
  pb::GlobalConfig::LoginMethods out;
  for (auto m : list) out.add_methods(m);
  return out;
}

// The account as the manager describes it; tests change what they need.
inline pb::User::Info baseInfo() {
  pb::User::Info info;
  info.set_accountid("acct-1");
  info.set_username("ada");
  info.set_haspassword(true);
  info.set_allowrename(true);
  info.set_allowupdatemfa(true);
  info.set_allowupdatepassword(true);
  info.set_allowdelete(true);
  return info;
}

inline kit::Task<bool> finished(kit::Task<void> task) {
  co_await task;
  co_return true;
}

class AccountSettingFixture : public calltest::CallLayerFixture {
 protected:
  void SetUp() override {
    CallLayerFixture::SetUp();
    if (HasFatalFailure()) return;
    neterrors::ErrorToasts::setSink(&idToasts);
    token = QString::fromStdString(signIn().accessToken);
    if (!i18n::translator().hasTables()) i18n::translator().registerTables(i18n::Languages::keys());
    platform::setSystemLocaleProvider(&device);
    i18n::setLanguageHost(&languageHost);
    auto& locator = kit::Locator::instance();
    languageService = locator.put(std::make_shared<app::AppVersionService>(device));
    useLanguage(QStringLiteral("en"));
    managerConfig = locator.put(std::make_shared<app::ManagerConfig>());
    userModel = locator.put(std::make_shared<app::UserModel>());
    std::shared_ptr<orbelan::net::GrpcClient> sharedClient(client.get(), [](orbelan::net::GrpcClient*) {});
    loginRepository = locator.put(std::make_shared<app::LoginRepository>(*client, refresh, reconnect));
    userRepository = locator.put(std::make_shared<app::UserRepository>(*client, refresh, reconnect));
    app::LoginServiceDeps deps;
    deps.grpcClient = sharedClient;
    deps.repository = loginRepository;
    deps.managerCountryCodes = [this] { return countries; };
    deps.showTestCode = [](const QString&) {};
    loginService = locator.put(std::make_shared<app::LoginService>(std::move(deps)));
    app::UserServiceHooks hooks;
    hooks.google = google;
    hooks.apple = apple;
    hooks.setLoggingEnabled = [this](bool enabled, QString) -> kit::Task<void> {
      loggingSwitches.push_back(enabled);
      co_return;
    };
    hooks.updatePasskeyUserNames = [] {};
    userService = locator.put(std::make_shared<app::UserService>(*userModel, *userRepository, std::move(hooks)));
    logout->services().serverLogout = [this] { return userService->logOutForLogoutHandler(); };

    window = std::make_unique<QWidget>();
    window->resize(720, 720);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    host = new QStackedWidget(window.get());
    layout->addWidget(host);
    navigator = std::make_unique<kit::Navigator>(host);
    navigator->define("/start", [](const QVariant&) { return new QWidget; });
    navigator->define("/login", [](const QVariant&) { return new QWidget; });
    auto first = navigator->push("/start");
    appui::setRootNavigator(navigator.get(), window.get());
    window->show();
    loop.drain();
  }

  void TearDown() override {
    // Calls still open (hung on purpose) end while their repositories live.
    pumpUntil([] { return !app::LogoutLocker::isBusy(); });
    if (client) {
      client->cancelReconnect("test end");
      auto down = client->shutdown();
      pumpUntil([] { return false; }, 0ms);
    }
    appui::LoadingOverlay::hide();
    delete appui::currentFeedbackToast();
    appui::setRootNavigator(nullptr, nullptr);
    navigator.reset();
    window.reset();
    loop.drain();
    auto& locator = kit::Locator::instance();
    locator.remove<app::UserService>({}, true);
    locator.remove<app::LoginService>({}, true);
    locator.remove<app::UserRepository>({}, true);
    locator.remove<app::LoginRepository>({}, true);
    locator.remove<app::UserModel>({}, true);
    locator.remove<app::ManagerConfig>({}, true);
    locator.remove<app::AppVersionService>({}, true);
    platform::setSystemLocaleProvider(nullptr);
    i18n::setLanguageHost(nullptr);
    neterrors::ErrorToasts::setSink(nullptr);
    CallLayerFixture::TearDown();
  }

  void offer(std::vector<pb::Auth::CredentialMethod> list) {
    managerConfig->loginMethods.update([&](auto& value) { value = methods(list); });
  }
  void offerNothingLoaded() {
    managerConfig->loginMethods.update([](auto& value) { value.reset(); });
  }
  void offerAll() {
    offer({pb::Auth::CREDENTIAL_USERNAME_PASSWORD, pb::Auth::CREDENTIAL_PHONE_CODE, pb::Auth::CREDENTIAL_EMAIL_CODE,
           pb::Auth::CREDENTIAL_APPLE, pb::Auth::CREDENTIAL_GOOGLE});
  }

  // The manager answers UserGet with `info` from now on, and the model is filled from it.
  void loadUser(const pb::User::Info& info) {
    manager->on("UserGet").reply(Reply::answer(info));
    ASSERT_EQ(await(userService->getUserInfo()), std::optional<bool>(true));
  }

  // "en" or "zh".
  void useLanguage(const QString& value) {
    app::AppVersionStorage::setLanguage(value);
    languageService->applyStoredLanguage();
    // The error texts read the language through the host the shell installs.
    languageHost.stored = value;
    languageHost.applyLocale(value == QLatin1String("zh") ? kChinese : kEnglish);
    loop.drain();
  }

  // The manager's calls other than the refreshes of the user.
  std::vector<std::string> changeCalls() const {
    std::vector<std::string> out;
    for (const auto& call : manager->calls()) {
      if (call.rpc != "UserGet") out.push_back(call.rpc);
    }
    return out;
  }

  // The first live widget of that class (the screens' classes have no meta-object of
  // their own, so findChild would take any widget).
  template <class T>
  T* find() const {
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (auto* t = dynamic_cast<T*>(w)) return t;
    }
    return nullptr;
  }

  QWidget* named(const QString& name) const {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == name) return top;
      for (QWidget* w : top->findChildren<QWidget*>()) {
        if (w->isVisible() && w->objectName() == name) return w;
      }
    }
    return nullptr;
  }
  // The shown control a screen reader calls `text` ("OK"), for controls without an identifier.
  QWidget* labelled(const QString& text) const {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      for (QWidget* w : top->findChildren<QWidget*>()) {
        QAccessibleInterface* a = w->isVisible() ? QAccessible::queryAccessibleInterface(w) : nullptr;
        if (a != nullptr && a->text(QAccessible::Name) == text) return w;
      }
    }
    return nullptr;
  }
  void clickLabelled(const QString& text) {
    QWidget* w = labelled(text);
    ASSERT_NE(w, nullptr) << text.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    loop.drain();
  }
  void click(const QString& name) {
    QWidget* w = named(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    loop.drain();
  }
  // Waits in real time (answers delayed by the manager) without moving virtual time.
  void waitReal(const std::function<bool()>& done, int limitMs = 10000) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < limitMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      loop.drain();
    }
  }
  // Settles posted work and manager answers without moving virtual time.
  void settle() { pumpUntil([] { return false; }, 0ms); }

  platform::FixedSystemLocaleProvider device{kEnglish};
  i18n::MemoryLanguageHost languageHost;
  QString token;
  IdToastSink idToasts;
  testsupport::FeedbackToastRecorder toastLog;
  std::shared_ptr<testsupport::FakeGoogleSignIn> google = std::make_shared<testsupport::FakeGoogleSignIn>();
  std::shared_ptr<testsupport::FakeAppleSignIn> apple = std::make_shared<testsupport::FakeAppleSignIn>();
  std::vector<bool> loggingSwitches;
  app::CountryCodeList countries;
  std::shared_ptr<app::AppVersionService> languageService;
  std::shared_ptr<app::ManagerConfig> managerConfig;
  std::shared_ptr<app::UserModel> userModel;
  std::shared_ptr<app::LoginRepository> loginRepository;
  std::shared_ptr<app::UserRepository> userRepository;
  std::shared_ptr<app::LoginService> loginService;
  std::shared_ptr<app::UserService> userService;
  testsupport::RecordingUrlLauncher launcher;
  std::unique_ptr<QWidget> window;
  QStackedWidget* host = nullptr;
  std::unique_ptr<kit::Navigator> navigator;
};

}  // namespace accountsetting
