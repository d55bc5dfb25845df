// The desktop logout steps inside the real logout sequence, with the wired
// connection rig, the fake tunnel plug-in, a recording window and a navigator:
// the order of the steps connected and idle, failures that do not stop later
// steps, the message per reason, and the one navigation to the fixed-size login
// page.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStackedWidget>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/yarv/logout/yarv_logout_service.h"
#include "app/yarv/tray/tray_controller.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_window_facility.h"

using namespace std::chrono_literals;
using app::LogoutReason;
using app::LogoutType;
using connection::VpnDisplayState;

namespace {

// Opens the protected steps to the tests that call them alone.
class ExposedLogoutService : public yarv::YarvLogoutService {
 public:
  using YarvLogoutService::navigateToLogin;
  using YarvLogoutService::showLogoutMessage;
  using YarvLogoutService::YarvLogoutService;
};

// Each callback in deps and services appends a line to steps when the logout sequence calls it, so
// a test checks the order of the whole logout by comparing one list. Some lines also carry a count
// taken at that moment, which places the step against calls recorded elsewhere in the rig. The
// three failure flags are read when a callback runs, so a test may set them after the fixture is
// built.
class YarvLogoutTest : public ::testing::Test {
 protected:
  YarvLogoutTest() {
    // The time of the last logout is kept for the whole process, while each test's virtual clock
    // starts over. Without this reset a time left by an earlier test could make the first logout
    // here look like a repeat.
    app::BaseLogoutHandler::resetProcessState();
    navigator.define("/home", [](const QVariant&) { return new QLabel("home"); });
    navigator.define("/login", [](const QVariant&) { return new QLabel("login"); });
    auto home = navigator.replaceAll("/home");
    yarv::WindowSizeUtil::setLogSink([this](const QString& line) { sizeLines << line; });

    // A non-empty token makes the tray start signed in, so a later signed-out state must come from
    // the logout.
    tray = std::make_shared<yarv::TrayController>([] { return QStringLiteral("token"); });
    kit::Locator::instance().put(tray, {}, true);

    deps.controller = [this] { return rig.controller; };
    deps.vpnService = [this] { return rig.vpn; };
    // The count of VPN stops so far shows on which side of the disconnect this call falls: 0 is
    // before it, 1 after it.
    deps.disposeStream = [this]() -> kit::Task<void> {
      note("dispose stops=" + std::to_string(rig.vpn->stops.size()));
      co_return;
    };
    deps.removeStreamListener = [this]() -> kit::Task<void> {
      note("listener");
      // The step is noted before the throw, so a failing callback still shows up in steps. The
      // other two flags work the same way.
      if (listenerFails) throw std::runtime_error("listener gone");
      co_return;
    };
    deps.plugin = &rig.plugin;
    deps.clearNodeCache = [this] {
      note("nodeCache");
      rig.nodeCache->clearAllCache();
    };
    deps.clearConnectionSnapshot = [this] { note("snapshot"); };
    deps.removeLoginData = [this]() -> kit::Task<bool> {
      note("loginData");
      if (loginDataThrows) throw std::runtime_error("store locked");
      co_return true;
    };
    deps.resetUserModel = [this] {
      note("userModel");
      if (userModelThrows) throw std::runtime_error("model busy");
    };
    deps.resetVirtualNetwork = [this] { note("virtualNetwork"); };
    deps.tray = [this] { return tray; };
    deps.navigator = [this] { return &navigator; };
    deps.log = [this](app::LogLevel level, const QString& line) {
      lines.push_back((level == app::LogLevel::error ? "E " : "I ") + line.toStdString());
    };
    services.serverLogout = [this]() -> kit::Task<std::optional<QString>> {
      // The number of plug-in calls made so far fixes when the manager is told relative to the
      // tunnel being stopped.
      note("server plugin=" + std::to_string(rig.wgcontrol.calls().size()));
      co_return std::nullopt;
    };
    services.removeSessionData = []() -> kit::Task<bool> { co_return true; };
  }
  ~YarvLogoutTest() override {
    // The sink is static and captures this fixture, so it has to be taken out before the fixture's
    // members go.
    yarv::WindowSizeUtil::setLogSink(nullptr);
    app::BaseLogoutHandler::resetProcessState();
  }

  void note(const std::string& step) { steps.push_back(step); }
  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<std::string> pluginMethods() const {
    std::vector<std::string> out;
    for (const auto& call : rig.wgcontrol.calls()) out.push_back(call.method);
    return out;
  }

  // Builds a new service from the present deps, so a test can change a dependency between two
  // logouts and the next one picks it up. The drain afterwards runs work still queued when
  // performLogout returns, before the test looks at the results.
  void logout(std::optional<LogoutReason> reason = std::nullopt, LogoutType type = LogoutType::normal) {
    service = std::make_unique<ExposedLogoutService>(deps, services);
    loop.run(service->performLogout(reason, type));
    loop.drain();
  }

  // Members are destroyed in reverse order, so the loop goes last. host must stand before
  // navigator, which takes its address.
  testsupport::VirtualLoop loop;
  testsupport::VpnRig rig;
  testsupport::RecordingWindowFacility window;
  QStackedWidget host;
  kit::Navigator navigator{&host};
  std::shared_ptr<yarv::TrayController> tray;
  yarv::YarvLogoutDeps deps;
  app::LogoutServices services;
  std::unique_ptr<ExposedLogoutService> service;
  std::vector<std::string> steps;
  std::vector<std::string> lines;
  QStringList sizeLines;
  bool listenerFails = false;
  bool loginDataThrows = false;
  bool userModelThrows = false;
};

TEST_F(YarvLogoutTest, AConnectedLogoutDisconnectsBeforeTheManagerIsToldAndClearsEverythingAfter) {
  rig.controller->selectedNetwork.update([](auto& slot) { slot = testsupport::VpnRig::network("net-1"); });
  rig.controller->selectedServer.update([](auto& slot) { slot = testsupport::VpnRig::node("node-1"); });
  // This state is what selects the disconnect branch; the idle test below runs the same sequence
  // without it.
  rig.controller->vpnDisplayState.set(VpnDisplayState::connected);
  rig.vpn->connectedAtMs().set(1234);
  rig.nodeCache->saveNetworkNodes("net-1", {testsupport::VpnRig::node("node-1")});
  // Checked first, because the signed-out check at the end would prove nothing if the tray had
  // never been signed in.
  ASSERT_TRUE(tray->isLoggedIn());

  logout();
  // The stream is disposed of twice, and the VPN stop falls between the two: the first call sees 0
  // stops, the second sees 1. "server plugin=1" means that the manager is told after the first
  // plug-in call, stopTrafficCounter, and before the other two, stop and sshStop.
  EXPECT_EQ(steps, (std::vector<std::string>{"dispose stops=0", "listener", "dispose stops=1", "nodeCache",
                                             "server plugin=1", "snapshot", "loginData", "userModel",
                                             "virtualNetwork"}));
  EXPECT_EQ(pluginMethods(), (std::vector<std::string>{"stopTrafficCounter", "stop", "sshStop"}));
  const uiengine::Value ssh = rig.wgcontrol.callsOf("sshStop").at(0).arguments;
  EXPECT_EQ(*ssh.map()->find("reason")->string(), "logout");
  // The stop is marked as the user's own wish, not as a lost connection.
  EXPECT_TRUE(rig.vpn->stops.at(0).userIntent);
  EXPECT_TRUE(logged("I YarvLogoutService VPN已断开连接"));

  // No network, the automatic node, nothing cached, no session time; the tray signed out.
  EXPECT_FALSE(rig.controller->selectedNetwork.value().has_value());
  EXPECT_EQ(rig.controller->selectedServer.value().id(), "Auto");
  EXPECT_TRUE(rig.nodeCache->getCachedNetworkIds().empty());
  EXPECT_EQ(rig.vpn->connectedAtMs().value(), 0);
  EXPECT_FALSE(tray->isLoggedIn());
  EXPECT_TRUE(logged("I Logout post-cleanup finished"));
  EXPECT_EQ(navigator.currentRoute(), "/login");
}

TEST_F(YarvLogoutTest, AnIdleLogoutSkipsTheDisconnectButStillStopsEverything) {
  // A connection that is still disconnecting is handled like an idle one: no second disconnect is
  // asked for.
  for (VpnDisplayState idleLike : {VpnDisplayState::idle, VpnDisplayState::disconnected, VpnDisplayState::disconnecting}) {
    SCOPED_TRACE(connection::vpnDisplayStateText(idleLike));
    steps.clear();
    // Without clearing, the plug-in calls would add up over the rounds: the second round would
    // note "server plugin=4", the three calls of the first round plus one.
    rig.wgcontrol.clearCalls();
    rig.controller->vpnDisplayState.set(idleLike);
    // Keeps the rounds a virtual second apart, since a logout that follows another too closely is
    // taken for a repeat.
    loop.advance(1s);
    logout();
    // The listener goes first here and the stream is disposed of once, with no stop before it.
    // From nodeCache on, the order is the same as for a connected logout.
    EXPECT_EQ(steps, (std::vector<std::string>{"listener", "dispose stops=0", "nodeCache", "server plugin=1", "snapshot",
                                               "loginData", "userModel", "virtualNetwork"}));
    EXPECT_EQ(pluginMethods(), (std::vector<std::string>{"stopTrafficCounter", "stop", "sshStop"}));
    // VpnService is not asked to stop, although the plug-in still gets its three stop calls.
    EXPECT_TRUE(rig.vpn->stops.empty());
  }
}

TEST_F(YarvLogoutTest, AFailingStepLogsItsOwnTextAndTheRestRuns) {
  // The plug-in answers these methods with an error instead of throwing; the three flags below
  // make the callbacks throw. Both kinds of failure have to be caught by the step they occur in.
  rig.wgcontrol.setReply("stop", uiengine::PlatformError{"PIPE_ERROR", "service gone", {}});
  rig.wgcontrol.setReply("sshStop", uiengine::PlatformError{"PIPE_ERROR", "still gone", {}});
  rig.wgcontrol.setReply("stopTrafficCounter", uiengine::PlatformError{"PIPE_ERROR", "no counter", {}});
  listenerFails = true;
  loginDataThrows = true;
  // This throw also ends the state reset it belongs to, so virtualNetwork, which follows userModel
  // in the other tests, is absent from the steps expected below.
  userModelThrows = true;

  logout();
  EXPECT_TRUE(logged("E Logout gRPC stream listener cleanup failed: listener gone"));
  EXPECT_TRUE(logged("E Logout VPN service stop failed: PIPE_ERROR: service gone"));
  EXPECT_TRUE(logged("E Logout SSH tunnel stop failed: PIPE_ERROR: still gone"));
  EXPECT_TRUE(logged("E YarvLogoutService 用户数据清理失败: store locked"));
  EXPECT_TRUE(logged("E YarvLogoutService 状态重置失败: model busy"));
  // Six failures are set up but five error lines come out: the failed stopTrafficCounter leaves no
  // line at error level.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("E ", 0) == 0; }), 5);
  // Everything after each failure still ran.
  EXPECT_EQ(steps, (std::vector<std::string>{"listener", "dispose stops=0", "nodeCache", "server plugin=1", "snapshot",
                                             "loginData", "userModel"}));
  EXPECT_TRUE(logged("I YarvLogoutService 登出前清理完成"));
  EXPECT_FALSE(tray->isLoggedIn());
  EXPECT_EQ(navigator.currentRoute(), "/login");

  // A missing registration ends the step early and says so.
  deps.vpnService = [] { return std::shared_ptr<connection::VpnService>(); };
  // lines is not cleared along with steps, so the counts below belong to the second logout, while
  // logged() searches both.
  steps.clear();
  loop.advance(1s);
  logout();
  EXPECT_TRUE(logged("E Logout pre-cleanup failed: VpnService is not registered"));
  // The pre-cleanup ends before it reaches the node cache, yet the later loginData step still
  // runs. That one throws again, but it is noted before the throw.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "nodeCache"), 0);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "loginData"), 1);
}

TEST_F(YarvLogoutTest, TheMessageFollowsTheReasonAndAForcedLogoutShowsItAsAnError) {
  struct Case {
    std::optional<LogoutReason> reason;
    const char* key;  // nullptr: no toast
  } cases[] = {
      {LogoutReason::versionIncompatible, nullptr}, {LogoutReason::modifyPassword, nullptr},
      {LogoutReason::deviceUnbind, "deviceUnbind"}, {LogoutReason::tokenExpired, "tokenExpired"},
      {LogoutReason::streamLogout, "loggedOutFromThisDevice"}, {LogoutReason::managerUnavailable, "managerUnavailable"},
      {LogoutReason::deleteAccount, "deactivateSuccess"}, {std::nullopt, "logoutSuccess"},
  };
  // showLogoutMessage is called directly, without performLogout, so each toast checked in the loop
  // comes from the message step alone.
  service = std::make_unique<ExposedLogoutService>(deps, services);
  for (const Case& c : cases) {
    SCOPED_TRACE(app::toString(c.reason).toStdString());
    // Success changes the type of the toast and nothing else: text and id stay the same, and a
    // reason without a toast stays silent either way.
    for (bool success : {true, false}) {
      rig.toasts.clear();
      loop.run(service->showLogoutMessage(c.reason, success));
      if (c.key == nullptr) {
        EXPECT_TRUE(rig.toasts.toasts.empty());
        continue;
      }
      // An assertion and not an expectation, because the next lines index the first toast.
      ASSERT_EQ(rig.toasts.toasts.size(), 1u);
      EXPECT_EQ(rig.toasts.toasts[0].message, QString::fromLatin1(c.key));
      EXPECT_EQ(rig.toasts.toasts[0].type, success ? appui::FeedbackToastType::normal : appui::FeedbackToastType::error);
      // Every reason that shows a toast uses this one id.
      EXPECT_EQ(rig.toasts.toasts[0].id, QStringLiteral("common.session.toast"));
    }
  }
  EXPECT_TRUE(logged("I YarvLogoutService 版本切换服务端退登，不显示注销提示"));
  EXPECT_TRUE(logged("I YarvLogoutService 改密退登，不重复显示注销提示"));

  // Through the sequence: a forced logout is not a success.
  rig.toasts.clear();
  logout(LogoutReason::streamLogout, LogoutType::forced);
  ASSERT_EQ(rig.toasts.toasts.size(), 1u);
  EXPECT_EQ(rig.toasts.toasts[0].type, appui::FeedbackToastType::error);
}

TEST_F(YarvLogoutTest, TheLoginPageComesOnceInItsFixedSize) {
  // The window starts larger than the login page, with a minimum width of 960 that is above the
  // 384 it has to shrink to.
  window.current = QSizeF(1200, 800);
  window.minimum = QSizeF(960, 640);
  service = std::make_unique<ExposedLogoutService>(deps, services);
  loop.run(service->navigateToLogin());
  // Both limits are already 384x728 when the size is set. Were the size to come first, 384 would
  // lie below the old minimum of 960.
  EXPECT_EQ(window.calls, (QStringList{"setMaximumSize 384.0x728.0", "setMinimumSize 384.0x728.0",
                                       "setSize 384.0x728.0"}));
  EXPECT_EQ(sizeLines, (QStringList{"更新窗口最大尺寸: 384.0x728.0", "更新窗口最小尺寸: 384.0x728.0",
                                    "set window size: 384.0x728.0"}));
  EXPECT_EQ(window.current, QSizeF(384, 728));
  loop.drain();
  EXPECT_EQ(navigator.currentRoute(), "/login");

  // A second logout 300 ms later does not navigate again.
  auto home = navigator.replaceAll("/home");
  // Emptied once and not again until the refused size, so the later isEmpty checks cover every
  // call in between.
  window.calls.clear();
  // The route was put back to /home, so a second navigation would show both in the route and in
  // window.calls.
  loop.advance(300ms);
  loop.run(service->navigateToLogin());
  loop.drain();
  EXPECT_TRUE(window.calls.isEmpty());
  EXPECT_EQ(navigator.currentRoute(), "/home");

  // An already shown login page counts as an attempt.
  loop.advance(900ms);
  auto login = navigator.replaceAll("/login");
  // This call comes 1200 ms after the first navigation and finds the login page already shown, so
  // it resizes nothing. It still renews the time of the last attempt, which is why the call 500 ms
  // later is turned down although 1700 ms have passed since the first one.
  loop.run(service->navigateToLogin());
  auto back = navigator.replaceAll("/home");
  loop.advance(500ms);
  loop.run(service->navigateToLogin());
  loop.drain();
  EXPECT_TRUE(window.calls.isEmpty());
  EXPECT_EQ(navigator.currentRoute(), "/home");

  // A window that refuses a size: logged and handed to the sequence, no navigation.
  loop.advance(1s);
  // Fails the second of the three window calls, so the maximum has been set by then and the size
  // has not.
  window.fail("setMinimumSize", "not allowed");
  EXPECT_EQ(loop.run(service->navigateToLogin()), std::optional<QString>(QStringLiteral("not allowed")));
  EXPECT_TRUE(logged("E Logout navigation to login failed: not allowed"));
  loop.drain();
  EXPECT_EQ(navigator.currentRoute(), "/home");
}

TEST(TrayControllerTest, SignedInAtStartOnlyWithAStoredToken) {
  // The token decides the state at the start and no more: with an empty token login() still signs
  // in, and with "access" logout() still signs out.
  for (const QString& token : {QString(), QStringLiteral("access")}) {
    auto tray = std::make_shared<yarv::TrayController>([token] { return token; });
    kit::Locator::instance().put(tray);
    EXPECT_EQ(tray->isLoggedIn(), !token.isEmpty());
    tray->login();
    EXPECT_EQ(tray->status.value(), yarv::UserStatus::loggedIn);
    tray->logout();
    EXPECT_FALSE(tray->isLoggedIn());
    // Empties the registry so that the next round does not find this round's tray.
    kit::Locator::instance().clear();
  }
}

}  // namespace
