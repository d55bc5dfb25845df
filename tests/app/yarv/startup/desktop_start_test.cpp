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

#include "app/kit/clock_animation.h"
#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/kit/window_outline.h"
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
#include "app/shared/modules/login/common_login_widget.h"
#include "app/shared/modules/splash/common_splash_widget.h"
#include "app/yarv/app_root/app_pages.h"
#include "app/yarv/logout/yarv_logout_service.h"
#include "app/yarv/pages/desktop_pages.h"
#include "app/yarv/startup/desktop_start.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/window/window_border.h"
#include "app/yarv/window/window_manager_util.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "platform/system_locale/system_locale.h"
#include "tests/support/fake_compositor_watch.h"
#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/support/fake_service_manager.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_tray_facility.h"
#include "tests/support/recording_window_facility.h"
#include "tests/support/test_manager/test_manager.h"
#include "tests/app/yarv/startup/desktop_start_fixture.h"
#include "ui_engine/channels/binary_messenger.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DesktopStartTest;
using testsupport::NoLookupResolver;

// The steps as the fakes saw them: each step's name after its work, the service
// manager's calls and the window's operations where they happened.
TEST_F(DesktopStartTest, RunsItsStepsInOrder) {
  services->units["orbelan_tunnel.service"].running = true;
  QStringList trace;
  int windowSeen = 0;
  size_t servicesSeen = 0;
  const auto catchUp = [&] {
    for (; windowSeen < windowFacility.calls.size(); ++windowSeen) trace << "window " + windowFacility.calls[windowSeen];
    for (; servicesSeen < services->calls.size(); ++servicesSeen)
      trace << "services " + QString::fromStdString(services->calls[servicesSeen]);
  };
  start([&](yarv::DesktopStartParts& parts) {
    parts.onStep = [&](int step, const QString& name, std::chrono::nanoseconds) {
      catchUp();
      trace << QStringLiteral("%1 %2").arg(step).arg(name);
    };
  });
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(trace, (QStringList{"1 ui binding",
                                "2 network watch",
                                "3 width classes",
                                "4 window manager",
                                "5 passkey database",
                                "6 key-value store",
                                "7 registrations",
                                "8 installation flag",
                                "9 attribution",
                                "10 file logging",
                                "services stop orbelan_tunnel.service",
                                "11 service clean-up",
                                "window waitUntilReadyToShow 384.0x728.0",
                                "window setAsFrameless",
                                "window show",
                                "window focus",
                                "window setSize 384.0x728.0",
                                "12 window options",
                                "window setPreventClose true",
                                "13 close handling",
                                "14 google sign-in",
                                "15 ui",
                                "16 error hook"}));
  EXPECT_TRUE(shownFailures.isEmpty());
  // The window options of the sign-in window: fixed at 384 x 728.
  ASSERT_TRUE(windowFacility.options.has_value());
  EXPECT_EQ(windowFacility.options->minimumSize, QSizeF(384, 728));
  EXPECT_EQ(windowFacility.options->maximumSize, QSizeF(384, 728));
  EXPECT_TRUE(windowFacility.options->transparentBackground);
  EXPECT_FALSE(windowFacility.options->skipTaskbar);
  EXPECT_TRUE(windowFacility.options->titleBarHidden);
  EXPECT_EQ(windowFacility.closeListeners, 1);
  // The logout handler the control stream uses is the one registered.
  ASSERT_NE(yarv::YarvLogoutService::instance(), nullptr);
  EXPECT_EQ(static_cast<app::BaseLogoutHandler*>(yarv::YarvLogoutService::instance().get()),
            app::BaseLogoutHandler::globalInstance());
}

TEST_F(DesktopStartTest, AFailingStepStopsTheLaterOnesAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(yarv::DesktopStartParts&)> breakIt;
    QString shown;
    int lastStep;  // the last step that completed
  };
  const Case cases[] = {
      {"no window",
       [](yarv::DesktopStartParts& parts) {
         parts.window = nullptr;
         parts.windowFacility = nullptr;
       },
       "Orbelan could not start: no window", 3},
      {"no view for the pages", [](yarv::DesktopStartParts& parts) { parts.host = nullptr; },
       "Orbelan could not start: no view for the pages", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services->units["yarv_client.service"].running = true;
    services->calls.clear();
    shownFailures.clear();
    int last = 0;
    start([&](yarv::DesktopStartParts& parts) {
      c.breakIt(parts);
      parts.onStep = [&](int step, const QString&, std::chrono::nanoseconds) { last = step; };
    });
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(shownFailures, QStringList{c.shown});
    EXPECT_EQ(last, c.lastStep);
    // The clean-up (step 11) ran only when the failure came after it.
    EXPECT_EQ(services->calls.empty(), c.lastStep < 11);
    stop();
  }
}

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

// The window's corners are clear only while a compositor blends them: without
// one the window is cut to its rounded frame, and whole again when one starts.
TEST_F(DesktopStartTest, WithoutACompositorTheWindowIsCutToItsRoundedFrame) {
  testsupport::FakeCompositorWatch compositor(false);
  window.resize(384, 728);
  start([&](yarv::DesktopStartParts& parts) { parts.compositor = &compositor; });
  ASSERT_NE(root, nullptr);
  const QRegion cut = kit::outlineRegion(window.size(), {QMargins(), yarv::WindowBorder::kOuterRadius});
  EXPECT_EQ(window.mask(), cut);
  EXPECT_FALSE(window.mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(window.mask().contains(QPoint(192, 364)));
  compositor.set(true);
  EXPECT_TRUE(window.mask().isEmpty());
  compositor.set(false);
  EXPECT_EQ(window.mask(), cut);
  // The root listens to the watch: it goes first.
  stop();
  EXPECT_FALSE(compositor.listened());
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

// The screens have no meta-object of their own, so findChild cannot tell them apart.
template <class T>
T* findScreen(QWidget* page) {
  for (QWidget* child : page->findChildren<QWidget*>())
    if (auto* screen = dynamic_cast<T*>(child)) return screen;
  return nullptr;
}

// The desktop pages hand their screens the desktop's options and keep the login
// screen's live controller.
TEST_F(DesktopStartTest, PagesGiveTheirScreensTheDesktopOptions) {
  start();
  ASSERT_NE(root, nullptr);
  auto* splash = findScreen<app::CommonSplashWidget>(root->navigator().currentPage());
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(splash->config().delay, std::chrono::milliseconds(3000));
  EXPECT_EQ(splash->config().loginRoute, "/login");
  EXPECT_EQ(splash->config().homeRoute, "/home");

  loop.advance(3100ms);
  loop.drain();
  ASSERT_EQ(root->navigator().currentRoute(), "/login");
  auto* page = dynamic_cast<yarv::DesktopLoginPageState*>(root->navigator().currentPage());
  ASSERT_NE(page, nullptr);
  auto* screen = findScreen<app::CommonLoginWidget>(page);
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(screen->controller(), nullptr);
  EXPECT_EQ(page->loginController(), screen->controller());

  // An older controller that goes after a newer one came leaves the newer one held.
  app::CommonLoginController older(page->loginConfig());
  app::CommonLoginController newer(page->loginConfig());
  page->controllerCreated(older);
  page->controllerCreated(newer);
  page->controllerDisposing(older);
  EXPECT_EQ(page->loginController(), &newer);
  page->controllerDisposing(newer);
  EXPECT_EQ(page->loginController(), nullptr);
}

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

// A stored session whose account the manager no longer knows signs out at start.
TEST_F(DesktopStartTest, AStoredSessionOfAnUnknownAccountEndsSignedOut) {
  testmanager::TestManager manager;
  std::string error;
  ASSERT_TRUE(manager.start(&error)) << error;
  manager.on("UserGet").reply(testmanager::Reply::error(grpc::StatusCode::NOT_FOUND, "shared.account.not_found"));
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

  QElapsedTimer guard;
  guard.start();
  const auto settled = [&] {
    return manager.callCount("UserGet") >= 1 && root->navigator().currentRoute() == "/login";
  };
  while (!settled() && guard.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    loop.drain();
  }
  EXPECT_EQ(root->navigator().currentRoute(), "/login");
  EXPECT_TRUE(app::UserLoginStorage::getAccessToken().isEmpty());
  EXPECT_TRUE(app::UserLoginStorage::getRefreshToken().isEmpty());
  EXPECT_NE(kit::Locator::instance().find<yarv::TrayController>()->status.value(), yarv::UserStatus::loggedIn);
}

// Pages come in through a 200 ms cross-fade, except the manager-address and the
// forced-MFA pages, which show at once; the keyboard focus then lands on the new
// page's first control, never on the title bar's buttons.
TEST_F(DesktopStartTest, RoutesCrossFadeExceptManagerAddressAndForcedMfaAndFocusTheNewPage) {
  start();
  ASSERT_NE(root, nullptr);
  kit::Navigator& navigator = root->navigator();
  auto focusIsOnTheFirstControl = [&] {
    QWidget* page = navigator.currentPage();
    QWidget* focused = window.focusWidget();
    if (page == nullptr || focused == nullptr || !page->isAncestorOf(focused)) return false;
    for (QWidget* w = focused; w != page; w = w->parentWidget()) {
      if (dynamic_cast<yarv::DesktopShellBar*>(w) != nullptr) return false;
    }
    return true;
  };

  // The splash opens "/login" after 3 s: a cross-fade from the splash, once the
  // page's first try to reach the manager (none answers here) has ended.
  for (int i = 0; i < 4000 && navigator.currentRoute() != "/login"; ++i) loop.advance(1ms);
  ASSERT_EQ(navigator.currentRoute(), "/login");
  const kit::PageTransition* fade = navigator.transition();
  ASSERT_NE(fade, nullptr);
  ASSERT_NE(fade->overlay(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !fade->isHolding(); }));
  EXPECT_EQ(fade->fadingOpacity(), 1.0);
  EXPECT_EQ(fade->animation()->length(), 200ms);
  loop.advance(199ms);
  EXPECT_TRUE(fade->isRunning());
  EXPECT_GT(fade->fadingOpacity(), 0.0);
  loop.advance(1ms);
  EXPECT_FALSE(fade->isRunning());
  EXPECT_EQ(fade->overlay(), nullptr);
  EXPECT_TRUE(focusIsOnTheFirstControl());

  struct Case {
    const char* route;
    bool fades;
  };
  const Case cases[] = {{"/config_manager", false}, {"/test", true}, {"/mfa", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // Signed out, the forced-MFA page cannot resume and signs out: its logout waits
    // its turn until the row is done, then finds the login page in front.
    const bool holdLogout = QLatin1String(c.route) == QLatin1String("/mfa");
    if (holdLogout) {
      auto turn = app::LogoutLocker::acquire();
      ASSERT_TRUE(app::LogoutLocker::isBusy());
    }
    auto pushed = navigator.push(c.route);
    loop.drain();
    ASSERT_EQ(navigator.currentRoute(), c.route);
    EXPECT_EQ(navigator.transition()->overlay() != nullptr, c.fades);
    if (!c.fades) EXPECT_FALSE(navigator.transition()->isRunning()) << "shown at once";
    loop.advance(200ms);
    EXPECT_FALSE(navigator.transition()->isRunning());
    EXPECT_TRUE(focusIsOnTheFirstControl());
    navigator.pop();
    loop.drain();
    EXPECT_EQ(navigator.transition()->overlay() != nullptr, c.fades) << "back the way it came";
    loop.advance(200ms);
    if (holdLogout) {
      EXPECT_EQ(app::LogoutLocker::waiting(), 1) << "the page's logout waits";
      app::LogoutLocker::release();
      finishLogout();
      EXPECT_EQ(navigator.currentRoute(), "/login");
    }
  }
}

TEST(AppRootTest, TheRouteTableInOrder) {
  QStringList names;
  QStringList instant;
  for (const auto& route : yarv::AppPages::routes()) {
    names << route.name;
    if (route.instant) instant << route.name;
  }
  EXPECT_EQ(names, (QStringList{"/splash", "/test", "/login", "/home", "/config_manager", "/mfa"}));
  EXPECT_EQ(instant, (QStringList{"/config_manager", "/mfa"})) << "the others cross-fade";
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

TEST(AppRootTest, TheForcedMfaPageTakesItsModeFromTheArgumentAndCompletesAtHome) {
  testsupport::VirtualLoop loop;
  QStackedWidget host;
  kit::Navigator navigator(&host);
  yarv::AppPages::define(navigator);
  navigator.define("/home", [](const QVariant&) { return new QWidget; });
  std::vector<app::ForcedMfaMode> given;
  auto saved = yarv::DesktopForcedMfaPage::bodyFactory();
  yarv::DesktopForcedMfaPage::bodyFactory() = [&given](app::ForcedMfaMode mode) -> yarv::HostedScreen* {
    given.push_back(mode);
    return new yarv::HostedScreen;
  };
  struct Case {
    QVariant argument;
    app::ForcedMfaMode mode;
  };
  const Case cases[] = {{QVariant(), app::ForcedMfaMode::verify},
                        {QVariant::fromValue(app::ForcedMfaMode::setup), app::ForcedMfaMode::setup},
                        {QVariant::fromValue(app::ForcedMfaMode::verify), app::ForcedMfaMode::verify},
                        {QVariant(QStringLiteral("setup")), app::ForcedMfaMode::verify}};
  for (const Case& c : cases) {
    auto pushed = navigator.push("/mfa", c.argument);
    loop.drain();
    auto* page = dynamic_cast<yarv::DesktopForcedMfaPageState*>(navigator.currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->mode(), c.mode);
    page->start();  // builds the body
    loop.drain();
    ASSERT_FALSE(given.empty());
    EXPECT_EQ(given.back(), c.mode);
  }
  EXPECT_FALSE(yarv::DesktopForcedMfaPage::canGoBack());

  // Completion leaves "/home" alone on the stack.
  appui::setRootNavigator(&navigator, &host);
  yarv::DesktopForcedMfaPage::complete();
  loop.drain();
  EXPECT_EQ(navigator.routeNames(), QStringList{"/home"});
  appui::setRootNavigator(nullptr, nullptr);
  yarv::DesktopForcedMfaPage::bodyFactory() = saved;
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
