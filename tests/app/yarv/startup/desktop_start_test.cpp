// The start function offscreen: a temporary data folder and in-memory secrets,
// the recording window and tray. It opens "/splash" in the fixed sign-in window
// and the splash moves on to "/login" 3 s later without a token. Also the root's
// lifecycle hook and the open-space callback.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>

#include <functional>
#include <optional>
#include <memory>
#include <vector>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/connection_history_manager.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/modules/attribution/registration_attribution_service.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/deep_link/app_deep_link_router_service.h"
#include "app/shared/net/grpc_client/grpc_channel_factory.h"
#include "app/shared/net/grpc_client/ipv4_resolver.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/yarv/app_root/app_pages.h"
#include "app/yarv/pages/desktop_pages.h"
#include "app/yarv/startup/desktop_start.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "platform/system_locale/system_locale.h"
#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_tray_facility.h"
#include "tests/support/recording_window_facility.h"
#include "tests/support/test_manager/test_manager.h"
#include "ui_engine/channels/binary_messenger.h"

namespace {

using namespace std::chrono_literals;

class DesktopStartTest : public ::testing::Test {
 protected:
  DesktopStartTest() {
    uiengine::BinaryMessenger::link(runner, engine);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    host = new QStackedWidget(&window);
    layout->addWidget(host);
  }
  ~DesktopStartTest() override { stop(); }

  // Everything a start made, gone, so that the next one begins afresh.
  void stop() {
    root.reset();
    app::BaseLogoutHandler::setGlobalInstance(nullptr);
    kit::Locator::instance().clear();
    yarv::DesktopMainBindings::resetForTests();
    loop.drain();
    app::AppStorage::close();
  }

  void start(const std::function<void(yarv::DesktopStartParts&)>& adjust = {}) {
    yarv::DesktopStartParts parts;
    parts.window = &window;
    parts.host = host;
    parts.engine = &engine;
    parts.runner = &runner;
    parts.dataFolder = folder.path();
    parts.secrets = std::make_shared<platform::InMemorySecretStore>();
    parts.bindings.grpc.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    parts.bindings.vpn.sweepTempConfigs = []() -> kit::Task<void> { co_return; };
    parts.windowFacility = &windowFacility;
    parts.trayFacility = &tray;
    parts.fileLogging = false;
    parts.desktopSignIn = false;
    if (adjust) adjust(parts);
    window.show();
    auto started = loop.run(yarv::startDesktopApp(std::move(parts)));
    if (started) root = std::move(*started);
    loop.drain();
  }

  testsupport::VirtualLoop loop;
  QTemporaryDir folder;
  uiengine::BinaryMessenger runner;
  uiengine::BinaryMessenger engine;
  QWidget window;
  QStackedWidget* host = nullptr;
  testsupport::RecordingWindowFacility windowFacility;
  testsupport::RecordingTrayFacility tray;
  std::unique_ptr<yarv::MyApp> root;
};

TEST_F(DesktopStartTest, OpensTheSplashInTheSignInWindowThenTheLoginWithoutAToken) {
  start();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->navigator().currentRoute(), "/splash");
  EXPECT_EQ(yarv::AppPages::history().last(), "/splash");
  // The window has drawn its first frame: the invitation hand-over is set up.
  EXPECT_TRUE(root->invitationsReady());
  // The link router listens to the runner and the attribution knows its platform.
  EXPECT_TRUE(app::AppDeepLinkRouterService::instance().isInitialized());
  EXPECT_FALSE(app::RegistrationAttributionService::instance().platform().isEmpty());
  auto* splash = dynamic_cast<yarv::DesktopSplashPage*>(root->navigator().currentPage());
  ASSERT_NE(splash, nullptr);
  EXPECT_NE(splash->appBar(), nullptr);
  EXPECT_EQ(windowFacility.current, QSizeF(384, 728));
  EXPECT_EQ(windowFacility.minimum, QSizeF(384, 728));
  EXPECT_EQ(windowFacility.maximum, QSizeF(384, 728));
  EXPECT_TRUE(root->trayReady());
  EXPECT_FALSE(tray.icon.isEmpty());
  EXPECT_FALSE(window.windowTitle().isEmpty());

  loop.advance(3100ms);
  loop.drain();
  EXPECT_EQ(root->navigator().currentRoute(), "/login");
}

TEST_F(DesktopStartTest, TheFirstFrameSpeaksTheStoredLanguage) {
  platform::FixedSystemLocaleProvider chineseDesktop(QLocale(QLocale::Chinese, QLocale::China));
  platform::setSystemLocaleProvider(&chineseDesktop);
  struct Case {
    std::optional<QString> stored;
    QLocale expected;
  };
  const Case table[] = {
      {QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedStates)},
      {QStringLiteral("system"), QLocale(QLocale::Chinese, QLocale::China)},
      {std::nullopt, QLocale(QLocale::Chinese, QLocale::China)},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.stored.value_or("<none>").toStdString());
    QTemporaryDir own;
    QCoro::waitFor(app::AppStorage::open(own.path(), std::make_shared<platform::InMemorySecretStore>()));
    if (c.stored) app::AppVersionStorage::setLanguage(*c.stored);
    app::AppStorage::close();

    start([&](yarv::DesktopStartParts& parts) { parts.dataFolder = own.path(); });
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(i18n::translator().locale(), c.expected);
    EXPECT_EQ(&app::AppVersionService::instance()->theme(), &app::AppVersionService::getThemeForLocale(c.expected));
    EXPECT_EQ(root->navigator().currentRoute(), "/splash");
    stop();
  }
  platform::setSystemLocaleProvider(nullptr);
}

class NoLookupResolver final : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

TEST_F(DesktopStartTest, WithAStoredTokenAndAReachableManagerItOpensHomeAndRunsItsStartFlow) {
  testmanager::TestManager manager;
  std::string error;
  ASSERT_TRUE(manager.start(&error)) << error;
  // What an earlier run left behind: the session and the manager it was made with.
  auto secrets = std::make_shared<platform::InMemorySecretStore>();
  QCoro::waitFor(app::AppStorage::open(folder.path(), secrets));
  app::UserLoginStorage::setAccessToken("access");
  app::UserLoginStorage::setRefreshToken("refresh");
  app::ConnectionHistoryManager().addLastConnection(QString::fromStdString(manager.address()));
  loop.drain();
  app::AppStorage::close();

  testsupport::FakePlugin plugin{runner, yarv::wgcontrolChannelName()};
  start([&](yarv::DesktopStartParts& parts) {
    parts.secrets = secrets;
    parts.bindings.grpc.channels =
        std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    parts.bindings.grpc.resolver = std::make_shared<NoLookupResolver>();
  });
  ASSERT_NE(root, nullptr);

  // Real time for the loopback answers, the virtual loop for everything else.
  QElapsedTimer guard;
  guard.start();
  const auto settled = [&] {
    return root->navigator().currentRoute() == "/home" && manager.callCount("UserGet") >= 2 &&
           plugin.callCount("initialize") >= 1;
  };
  while (!settled() && guard.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    loop.drain();
  }
  EXPECT_EQ(root->navigator().currentRoute(), "/home");
  // One account load by the splash, one by the home start flow.
  EXPECT_GE(manager.callCount("UserGet"), 2u);
  EXPECT_GE(plugin.callCount("initialize"), 1u);
  EXPECT_EQ(kit::Locator::instance().find<yarv::TrayController>()->status.value(), yarv::UserStatus::loggedIn);

  // The home page's other loads (networks, notices, version) answer before the
  // services they resume into go away with the fixture.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 1500) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    loop.drain();
  }
}

TEST(AppRootTest, TheRouteTableInOrder) {
  QStringList names;
  for (const auto& route : yarv::AppPages::routes()) names << route.name;
  EXPECT_EQ(names, (QStringList{"/splash", "/test", "/login", "/home", "/config_manager", "/mfa"}));
}

TEST(AppRootTest, TheRouteHistoryFollowsTheStack) {
  struct Step {
    const char* kind;  // push, pop, remove, replace
    const char* route;
    const char* other;  // the previous route, or the old one of a replacement
    QStringList after;
  };
  const std::vector<Step> steps = {
      {"push", "/splash", "", {"/splash"}},
      // The first entry is never overwritten by a replacement.
      {"replace", "/login", "/splash", {"/splash", "/login"}},
      {"push", "/home", "/login", {"/splash", "/login", "/home"}},
      {"replace", "/mfa", "/home", {"/splash", "/login", "/mfa"}},
      {"push", "", "/mfa", {"/splash", "/login", "/mfa"}},  // a modal has no name
      {"pop", "/nowhere", "/mfa", {"/splash", "/login", "/mfa"}},
      {"push", "/login", "/mfa", {"/splash", "/login", "/mfa", "/login"}},
      // A name entered twice goes one entry at a time, the earliest first.
      {"pop", "/login", "/mfa", {"/splash", "/mfa", "/login"}},
      {"remove", "/splash", "/mfa", {"/mfa", "/login"}},
      {"replace", "/home", "", {"/mfa", "/login", "/home"}},
  };
  yarv::AppPages::history().clear();
  auto& observer = yarv::AppPages::observer();
  for (const auto& step : steps) {
    const QString kind = step.kind;
    if (kind == "push") observer.didPush(step.route, step.other);
    if (kind == "pop") observer.didPop(step.route, step.other);
    if (kind == "remove") observer.didRemove(step.route, step.other);
    if (kind == "replace") observer.didReplace(step.route, step.other);
    EXPECT_EQ(yarv::AppPages::history(), step.after) << step.kind << " " << step.route;
  }
  yarv::AppPages::history().clear();
}

TEST(AppRootTest, LifecycleHookNeedsTheControllerAndAnEmptySpaceIdDoesNothing) {
  testsupport::VirtualLoop loop;
  // Without the controller registered nothing is looked up or started.
  yarv::MyApp::onLifecycle(true);
  yarv::MyApp::onLifecycle(false);
  EXPECT_FALSE(kit::Locator::instance().isRegistered<connection::VpnConnectionController>());
  loop.run(yarv::MyApp::openSpaceInManager(QString()));
}

}  // namespace
