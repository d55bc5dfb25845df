// The start function offscreen: a temporary data folder and in-memory secrets,
// the recording window and tray. It opens "/splash" in the fixed sign-in window
// and the splash moves on to "/login" 3 s later without a token. Also the root's
// lifecycle hook and the open-space callback.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/yarv/app_root/app_pages.h"
#include "app/yarv/pages/desktop_pages.h"
#include "app/yarv/startup/desktop_start.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_tray_facility.h"
#include "tests/support/recording_window_facility.h"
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
  ~DesktopStartTest() override {
    root.reset();
    app::BaseLogoutHandler::setGlobalInstance(nullptr);
    kit::Locator::instance().clear();
    yarv::DesktopMainBindings::resetForTests();
    loop.drain();
    app::AppStorage::close();
  }

  void start() {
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

TEST(AppRootTest, TheRouteTableInOrder) {
  QStringList names;
  for (const auto& route : yarv::AppPages::routes()) names << route.name;
  EXPECT_EQ(names, (QStringList{"/splash", "/test", "/login", "/home", "/config_manager", "/mfa"}));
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
