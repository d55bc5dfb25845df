// The start-up registrations: what is there after they ran, which lazy services
// wait for their first user, the one platform VPN service swept before it was
// registered, the logout handler, the tray's start state and the MFA prompt's
// continue.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <memory>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/connection/control/base_vpn_stage_monitor.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/network_list/network_node_memory_cache.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/mfa_gate/mfa_gatekeeper.h"
#include "app/yarv/bindings/desktop_main_bindings.h"
#include "app/yarv/bindings/navigation_rail_controller.h"
#include "app/yarv/logout/yarv_logout_service.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/vpn/windows_vpn_service.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_window_facility.h"

namespace {

class DesktopBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    QCoro::waitFor(app::AppStorage::open(folder.path(), std::make_shared<platform::InMemorySecretStore>()));
  }
  void TearDown() override {
    app::BaseLogoutHandler::setGlobalInstance(nullptr);
    app::MfaGatekeeper::instance().setPresenter(nullptr);
    kit::Locator::instance().clear();
    yarv::DesktopMainBindings::resetForTests();
    loop.drain();
    app::AppStorage::close();
  }

  void runBindings(QString storedToken = {}) {
    yarv::DesktopBindingsParts parts;
    parts.grpc.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    parts.accessToken = [storedToken] { return storedToken; };
    parts.vpn.sweepTempConfigs = [this]() -> kit::Task<void> {
      ++sweeps;
      vpnRegisteredAtSweep = kit::Locator::instance().isRegistered<connection::VpnService>();
      co_return;
    };
    yarv::DesktopMainBindings(std::move(parts)).dependencies();
  }

  testsupport::VirtualLoop loop;
  QTemporaryDir folder;
  int sweeps = 0;
  bool vpnRegisteredAtSweep = true;
};

TEST_F(DesktopBindingsTest, RegistersEveryServiceAndSweepsBeforeTheOneVpnServiceIsRegistered) {
  runBindings();
  auto& locator = kit::Locator::instance();
  EXPECT_TRUE(locator.isRegistered<app::UserModel>());
  EXPECT_TRUE(locator.isRegistered<connection::VirtualNetwork>());
  EXPECT_TRUE(locator.isRegistered<yarv::TrayController>());
  EXPECT_TRUE(locator.isRegistered<yarv::NavigationRailController>());
  EXPECT_TRUE(locator.isRegistered<connection::VpnConnectionController>());
  EXPECT_TRUE(locator.isRegistered<connection::BaseVpnStageMonitor>());
  EXPECT_TRUE(locator.isRegistered<yarv::YarvLogoutService>());

  EXPECT_EQ(sweeps, 1);
  EXPECT_FALSE(vpnRegisteredAtSweep);
  auto first = locator.find<connection::VpnService>();
  auto second = locator.find<connection::VpnService>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_NE(std::dynamic_pointer_cast<yarv::WindowsVpnService>(first), nullptr);
  EXPECT_EQ(sweeps, 1);

  // Every logout from now on runs the shell's sequence.
  EXPECT_EQ(app::BaseLogoutHandler::globalInstance(), locator.find<yarv::YarvLogoutService>().get());
  EXPECT_EQ(locator.find<yarv::NavigationRailController>()->selectedIndex.value(), std::nullopt);
}

TEST_F(DesktopBindingsTest, TheTraySignsInAtStartOnlyWithAStoredToken) {
  for (const auto& [token, expected] :
       {std::pair{QString(), yarv::UserStatus::loggedOut}, std::pair{QStringLiteral("t-1"), yarv::UserStatus::loggedIn}}) {
    runBindings(token);
    EXPECT_EQ(kit::Locator::instance().find<yarv::TrayController>()->status.value(), expected) << token.toStdString();
    app::BaseLogoutHandler::setGlobalInstance(nullptr);
    kit::Locator::instance().clear();
  }
}

TEST_F(DesktopBindingsTest, ContinueFromTheMfaPromptFixesTheWindowAndOpensTheForcedMfaPage) {
  testsupport::RecordingWindowFacility window;
  QWidget host;
  auto* stack = new QStackedWidget(&host);
  kit::Navigator navigator(stack);
  QVariant opened;
  navigator.define("/home", [](const QVariant&) { return new QLabel("home"); });
  navigator.define("/mfa", [&opened](const QVariant& argument) {
    opened = argument;
    return new QLabel("mfa");
  });
  auto home = navigator.replaceAll("/home");
  appui::setRootNavigator(&navigator, &host);

  auto continuing = yarv::continueToForcedMfa(app::ForcedMfaMode::setup);
  loop.drain();
  loop.advance(std::chrono::seconds(1));

  EXPECT_EQ(window.calls, (QStringList{"setMaximumSize 384.0x728.0", "setMinimumSize 384.0x728.0", "setSize 384.0x728.0"}));
  EXPECT_EQ(navigator.currentRoute(), "/mfa");
  EXPECT_EQ(opened.value<app::ForcedMfaMode>(), app::ForcedMfaMode::setup);
  appui::setRootNavigator(nullptr, nullptr);
}

}  // namespace
