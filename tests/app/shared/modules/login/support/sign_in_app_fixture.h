// The sign-in screen's world: a shown 384 x 728 window with the navigator
// ("/login", stub "/home" and "/config_manager"), the test manager with its
// sign-in book, the real manager channel, login and user services and models
// registered as the shell registers them, the store on an in-memory secret store,
// a recording logout handler and virtual time.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/models/config/config.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/modules/invitation_handover/invitation_handover_coordinator.h"
#include "app/shared/modules/login/common_login_controller.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/interceptors/connection_error_interceptor.h"
#include "app/shared/net/interceptors/token_refresh_interceptor.h"
#include "app/shared/net/login/login_repository.h"
#include "app/shared/net/login/login_service.h"
#include "app/shared/net/logout/logout_locker.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "app/shared/net/user_service/user_service.h"
#include "app/shared/net/version_check/version_checker.h"
#include "tests/app/shared/net/repository/call_layer_doubles.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/test_manager/sign_in_book.h"
#include "tests/support/test_manager/answers_under_way.h"
#include "tests/support/test_manager/test_manager.h"

namespace app::testing {

namespace pb = manager::v25::client;
using namespace std::chrono_literals;

// Answers every name with an empty list, so a test never sends a real look-up. A test that needs
// addresses puts its own resolver in `resolver` before SetUp.
class SignInNoLookUp : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

// Takes the task by value, so the coroutine owns it while waiting. The result goes into a shared
// optional, which stays valid whichever of the caller and the coroutine ends first. If the task
// throws, the optional stays empty.
template <typename T>
kit::Task<void> keepInto(kit::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  T value = co_await task;
  out->emplace(std::move(value));
}
// The same for a task without a result: the flag turns true only when the task has run to its end.
inline kit::Task<void> keepDone(kit::Task<void> task, std::shared_ptr<bool> done) {
  co_await task;
  *done = true;
}

// Every UI action a controller posted, in order.
struct PostedAction {
  appbase::UiActionType type;
  // What these hold depends on `type`. For a toast, data1 is the text and data2 is true for an
  // error; for a navigation, data1 is the route.
  QVariant data1, data2, data3;
};

// A test usually calls join(), makes a controller, drives it with await() or pumpUntil(), and then
// reads toasts(), routes() or countOf(). gRPC answers arrive in real time while timers run on
// `loop`, so the waiting helpers have to serve both clocks.
class SignInAppFixture : public ::testing::Test {
 protected:
  static pb::GlobalConfig::LoginMethods methodsOf(std::vector<pb::Auth::CredentialMethod> methods,
                                                  bool selfRegistration = true) {
    pb::GlobalConfig::LoginMethods result;
    result.set_selfregistration(selfRegistration);
    for (auto method : methods) result.add_methods(method);
    return result;
  }
  static pb::GlobalConfig::LoginMethods allMethods() {
    return methodsOf({pb::Auth::CREDENTIAL_USERNAME_PASSWORD, pb::Auth::CREDENTIAL_PHONE_PASSWORD,
                      pb::Auth::CREDENTIAL_EMAIL_PASSWORD, pb::Auth::CREDENTIAL_PHONE_CODE,
                      pb::Auth::CREDENTIAL_EMAIL_CODE});
  }

  // Builds from the bottom up: process state and storage, the manager, the channel, models and
  // repositories, services, the logout handler, then the window. Each step uses the ones before
  // it, and TearDown takes them down roughly in reverse.
  void SetUp() override {
    // This state belongs to the process and not to the fixture, so an earlier test in the same run
    // could have left it changed. That goes for the lines down to the version flags.
    BaseLogoutHandler::resetProcessState();
    Config::resetToDefaults();
    // The function returns a reference, so this assignment changes the stored flag itself.
    CommonLoginController::agreedThisRun() = false;
    orbelan::net::versionFlags() = {};
    storage = std::make_unique<calltest::StorageScope>();

    testmanager::Options options;
    options.sessionChecks = true;
    manager = std::make_unique<testmanager::TestManager>(options);
    std::string error;
    // A failed assert leaves SetUp at once, but gtest still calls TearDown. That is why TearDown
    // checks `client` for null.
    ASSERT_TRUE(manager->start(&error)) << error;
    book = std::make_unique<testmanager::SignInBook>(*manager);
    // Done before a client exists, so the first join already gets a configuration.
    setManagerMethods(allMethods());

    orbelan::net::GrpcClientServices services;
    services.channels = std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    // Read once, here: setting `resolver` after SetUp has no effect on this client.
    services.resolver = resolver ? resolver : std::make_shared<SignInNoLookUp>();
    services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    // Reads `versionVerdict` at each check, so a test can change the verdict after SetUp, right up
    // to the join.
    services.checkVersion = [this]() -> kit::Task<orbelan::net::GrpcInitErrorType> { co_return versionVerdict; };
    services.loadManagerConfig = managerConfigLoader();
    client = std::make_shared<orbelan::net::GrpcClient>(std::move(services));
    refresh = std::make_shared<TokenRefreshInterceptor>(*client);
    reconnect = std::make_shared<ConnectionErrorInterceptor>(*client);

    auto& locator = kit::Locator::instance();
    locator.put<orbelan::net::GrpcClient>(client);
    yarvManager = locator.put<YarvManager>(std::make_shared<YarvManager>());
    // Read only after start(), as the manager has to be running to give the address it can be
    // reached at.
    yarvManager->currentAddress.set(QString::fromStdString(manager->address()));
    userModel = locator.put<UserModel>(std::make_shared<UserModel>());
    managerConfig = locator.put<ManagerConfig>(std::make_shared<ManagerConfig>());
    // Both repositories share one refresh and one reconnect interceptor, so they act on the same
    // state. They are handed the client itself and not a shared pointer, so the client has to
    // outlive them.
    locator.put<LoginRepository>(std::make_shared<LoginRepository>(*client, refresh, reconnect));
    locator.put<UserRepository>(std::make_shared<UserRepository>(*client, refresh, reconnect));
    LoginServiceDeps deps;
    deps.deviceInfo = []() -> kit::Task<pb::Device::Info> {
      pb::Device::Info info;
      info.set_name("test-pc");
      co_return info;
    };
    // Test codes are collected in `shownTestCodes` instead of being shown, so a test can read the
    // code it should type.
    deps.showTestCode = [this](const QString& code) { shownTestCodes.push_back(code); };
    loginService = locator.put<LoginService>(LoginService::fromLocator(std::move(deps)));
    UserServiceHooks hooks;
    // These hooks do nothing, which keeps logging and passkey changes out of the test process.
    hooks.setLoggingEnabled = [](bool, QString) -> kit::Task<void> { co_return; };
    hooks.updatePasskeyUserNames = [] {};
    userService = locator.put<UserService>(UserService::fromLocator(std::move(hooks)));

    LogoutServices logoutServices;
    // A plain pointer: the handler doesn't keep the client alive. The handler itself is also
    // registered globally by plain pointer, so TearDown has to unregister it.
    logoutServices.client = client.get();
    logout = std::make_unique<calltest::RecordingLogoutHandler>(std::move(logoutServices));
    BaseLogoutHandler::setGlobalInstance(logout.get());

    window = std::make_unique<QWidget>();
    window->resize(384, 728);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    host = new QStackedWidget(window.get());
    layout->addWidget(host);
    navigator = std::make_unique<kit::Navigator>(host);
    // `makeLoginPage` is looked up when the route is built and not here, so a test can set it
    // after SetUp. Without it the page is an empty widget.
    navigator->define("/login", [this](const QVariant&) { return makeLoginPage ? makeLoginPage() : new QWidget; });
    navigator->define("/home", [](const QVariant&) { return new QWidget; });
    navigator->define("/config_manager", [](const QVariant&) { return new QWidget; });
    appui::setRootNavigator(navigator.get(), window.get());
    window->show();
    loop.drain();
  }

  // First lets running work end, then removes controllers, user interface, connection, services
  // and storage in that order, so nothing is destroyed while something above it still uses it.
  void TearDown() override {
    // A logout under way still needs the services removed below, so it gets up to 60 s of virtual
    // time to finish.
    pumpUntil([] { return !LogoutLocker::isBusy(); }, 60s);
    // A login controller's ready step starts the invitation hand-over's stage wait: let
    // it end, or its coroutine outlives the test's clock.
    loop.advance(InvitationHandoverCoordinator::kStageDelay);
    // The controllers go before the navigator and the services, because they use both.
    for (const QString& tag : controllerTags) kit::Locator::instance().remove<CommonLoginController>(tag, true);
    controllerTags.clear();
    appui::LoadingOverlay::hide();
    delete appui::currentFeedbackToast();
    appui::setRootNavigator(nullptr, nullptr);
    navigator.reset();
    window.reset();
    BaseLogoutHandler::setGlobalInstance(nullptr);
    if (client) {
      // Stops pending reconnects first, so that no new attempt starts during the shutdown. `down`
      // stays in scope while settle() gives the shutdown 200 ms of real time.
      client->cancelReconnect("test end");
      auto down = client->shutdown();
      settle(200);
    }
    // The exact reverse of the order of registration in SetUp: services, repositories, models and
    // last the client.
    auto& locator = kit::Locator::instance();
    locator.remove<UserService>({}, true);
    locator.remove<LoginService>({}, true);
    locator.remove<UserRepository>({}, true);
    locator.remove<LoginRepository>({}, true);
    locator.remove<ManagerConfig>({}, true);
    locator.remove<UserModel>({}, true);
    locator.remove<YarvManager>({}, true);
    locator.remove<orbelan::net::GrpcClient>({}, true);
    // The book was built on `*manager`, so it goes first; the manager itself is destroyed with the
    // fixture's members.
    book.reset();
    loop.drain();
    // Storage closes only after the last drain, since queued work may still write to it.
    storage.reset();
    Config::resetToDefaults();
  }

  // Sets what the test manager answers to GetGlobalConfiguration: the given methods and an
  // "Include" list of three country codes. SetUp calls it with allMethods(); a test can call it
  // with another set before join().
  void setManagerMethods(const pb::GlobalConfig::LoginMethods& methods) {
    pb::GlobalConfig config;
    config.mutable_countrycodes()->set_type("Include");
    for (const char* code : {"+86", "+1", "+852"}) config.mutable_countrycodes()->add_codes(code);
    *config.mutable_loginmethods() = methods;
    manager->on("GetGlobalConfiguration").reply(testmanager::Reply::answer(config));
  }

  // A controller put into the locator as the screen does (its start runs now, its
  // ready hook on the next turn of the loop), with every action it posts recorded.
  std::shared_ptr<CommonLoginController> makeController(CommonLoginConfig config = {}) {
    auto controller = std::make_shared<CommonLoginController>(config);
    // Has to come before put(), which already starts the controller: anything posted during the
    // start would otherwise be missed.
    recordActionsOf(*controller);
    // The number is the count of controllers made so far, so the first tag ends in _0 and the
    // second in _1. The list is emptied only in TearDown, which keeps tags unique within a test.
    const QString tag = QStringLiteral("CommonLoginController_test_%1").arg(controllerTags.size());
    kit::Locator::instance().put<CommonLoginController>(controller, tag);
    controllerTags.push_back(tag);
    return controller;
  }
  void recordActionsOf(CommonLoginController& controller) {
    // Only the ten types listed are recorded. For any other type countOf() gives 0 even if the
    // controller posted it, so a new type to be checked must be added here.
    for (auto type : {appbase::UiActionType::commonShowToast, appbase::UiActionType::commonNavigate,
                      appbase::UiActionType::commonLoading, appbase::UiActionType::commonSetState,
                      appbase::UiActionType::loginShowPrivacyDialog, appbase::UiActionType::loginManagerChange,
                      appbase::UiActionType::loginExitCodeInput, appbase::UiActionType::loginRequestGoogleSignIn,
                      appbase::UiActionType::loginRequestAppleSignIn,
                      appbase::UiActionType::loginShowCancelableLoading}) {
      controller.uiActionBus().intercept(type, record(type));
    }
  }

  appbase::UiActionBus::Interceptor record(appbase::UiActionType type) {
    // Captures the fixture and writes to `posted`, so the controller must not outlive the fixture.
    // Actions of several controllers end up in one list, in the order posted.
    return [this, type](const QVariant& d1, const QVariant& d2, const QVariant& d3) {
      posted.push_back({type, d1, d2, d3});
      return false;  // the view, if any, still gets it
    };
  }
  // With `errorsOnly`, only toasts whose data2 is true are returned. After a plain "Sent" and an
  // error "Bad code", toasts() gives both and toasts(true) just "Bad code".
  std::vector<QString> toasts(bool errorsOnly = false) const {
    std::vector<QString> out;
    for (const auto& action : posted) {
      if (action.type == appbase::UiActionType::commonShowToast && (!errorsOnly || action.data2.toBool())) {
        out.push_back(action.data1.toString());
      }
    }
    return out;
  }
  // Counts from the start of the test, as `posted` is not cleared between steps. To check one
  // step, compare the counts before and after it.
  int countOf(appbase::UiActionType type) const {
    int n = 0;
    for (const auto& action : posted) n += action.type == type ? 1 : 0;
    return n;
  }
  std::vector<QString> routes() const {
    std::vector<QString> out;
    for (const auto& action : posted) {
      if (action.type == appbase::UiActionType::commonNavigate) out.push_back(action.data1.toString());
    }
    return out;
  }

  // Joins the manager the way the screen's first connection does.
  void join() {
    // Comparing with a filled optional covers two failures at once: a join that ended with another
    // result, and one that didn't end in time and gave an empty optional.
    auto joined = await(loginService->initGrpcClient(manager->address(), false));
    ASSERT_EQ(joined, std::optional(orbelan::net::GrpcInitErrorType::success));
    // Forgets the calls made by the join itself, so a test sees only what came after it.
    manager->clearCalls();
  }

  // Real events (gRPC answers come from its threads) until `done` or 20 s of wall
  // time; when idle, virtual time jumps to the next timer, at most `virtualLimit` ahead.
  void pumpUntil(const std::function<bool()>& done, kit::Duration virtualLimit = 300s) {
    // Fixed at entry, so several jumps together can't pass the limit. With 60 s, a timer at 5 s
    // fires and so does one at 55 s, but one at 70 s never does; the loop then goes on with real
    // events only until `done` or the wall limit.
    const kit::MonoTime end = loop.now() + virtualLimit;
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 20000) {
      QElapsedTimer quiet;
      quiet.start();
      // Gives real events at least 100 ms before virtual time may jump, and up to 10 s while the
      // manager is still working on an answer. Without this wait, a virtual timeout could fire
      // before an answer that was already on its way.
      while (!done() && (quiet.elapsed() < 100 || (testmanager::answersUnderWay() && quiet.elapsed() < 10000))) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      }
      loop.drain();
      if (done()) break;
      const auto next = loop.clock().nextDeadline();
      // Jumps straight to the next timer instead of stepping. The max() turns an overdue deadline
      // into an advance of 0, so time never runs backwards.
      if (next && *next <= end) loop.advance(std::max(kit::Duration(0), *next - loop.now()));
    }
    loop.drain();
  }
  // Real events only, for `ms` of wall time; virtual time stands still.
  void settle(int ms = 300) {
    // Has no condition to wait for and uses up the full time, so it suits checks that nothing more
    // happens.
    QElapsedTimer guard;
    guard.start();
    while (guard.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    loop.drain();
  }
  template <typename T>
  std::optional<T> await(kit::Task<T> task, kit::Duration virtualLimit = 0ms) {
    // Shared with the coroutine, which may still write to it. An empty result means the task
    // hadn't finished within the limits. By default the virtual limit is 0, so only timers already
    // due can fire; a task that waits on a later timer needs a larger one.
    auto out = std::make_shared<std::optional<T>>();
    auto runner = keepInto(std::move(task), out);
    pumpUntil([&] { return out->has_value(); }, virtualLimit);
    return *out;
  }
  bool await(kit::Task<void> task, kit::Duration virtualLimit = 0ms) {
    // The returned flag says whether the task ended, not whether what it did succeeded.
    auto done = std::make_shared<bool>(false);
    auto runner = keepDone(std::move(task), done);
    pumpUntil([&] { return *done; }, virtualLimit);
    return *done;
  }

  // Declared first, so it is destroyed last and the clock is still there while the other members
  // go.
  testsupport::VirtualLoop loop;
  // Name look-ups of the channel; none resolves unless a test sets one before SetUp.
  std::shared_ptr<orbelan::net::Ipv4Resolver> resolver;
  // What the version check of a join answers.
  orbelan::net::GrpcInitErrorType versionVerdict = orbelan::net::GrpcInitErrorType::success;
  std::unique_ptr<calltest::StorageScope> storage;
  // Declared before the book and the client, so it is destroyed after both.
  std::unique_ptr<testmanager::TestManager> manager;
  std::unique_ptr<testmanager::SignInBook> book;
  std::shared_ptr<orbelan::net::GrpcClient> client;
  std::shared_ptr<TokenRefreshInterceptor> refresh;
  std::shared_ptr<ConnectionErrorInterceptor> reconnect;
  std::shared_ptr<YarvManager> yarvManager;
  std::shared_ptr<UserModel> userModel;
  std::shared_ptr<ManagerConfig> managerConfig;
  std::shared_ptr<LoginService> loginService;
  std::shared_ptr<UserService> userService;
  std::unique_ptr<calltest::RecordingLogoutHandler> logout;
  std::unique_ptr<QWidget> window;
  // Owned by `window` through Qt's parent link, so it must not be used once the window has been
  // reset.
  QStackedWidget* host = nullptr;
  std::unique_ptr<kit::Navigator> navigator;
  std::function<QWidget*()> makeLoginPage;
  // Serves two purposes: its size numbers the next tag, and TearDown walks through it to remove
  // the controllers from the locator.
  std::vector<QString> controllerTags;
  std::vector<PostedAction> posted;
  std::vector<QString> shownTestCodes;
};

}  // namespace app::testing
