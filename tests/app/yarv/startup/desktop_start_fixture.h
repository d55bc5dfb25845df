// The start function offscreen with only the outside world faked: a temporary
// data folder and in-memory secrets, the recording window, tray and service
// manager, the runner's side of the channels; the test manager where a test
// signs in.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStackedWidget>
#include <QStringList>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/locator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/connection_history_manager.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/grpc_client/grpc_channel_factory.h"
#include "app/shared/net/grpc_client/ipv4_resolver.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"
#include "app/shared/modules/invitation_handover/invitation_handover_coordinator.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/logout/logout_locker.h"
#include "app/yarv/startup/desktop_start.h"
#include "app/yarv/window/window_manager_util.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/fake_service_manager.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_tray_facility.h"
#include "tests/support/recording_window_facility.h"
#include "tests/support/test_manager/test_manager.h"
#include "ui_engine/channels/binary_messenger.h"

namespace testsupport {

class NoLookupResolver final : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

class DesktopStartTest : public ::testing::Test {
 protected:
  DesktopStartTest() {
    yarv::WindowManagerUtil::instance().resetForTest();
    uiengine::BinaryMessenger::link(runner, engine);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    host = new QStackedWidget(&window);
    layout->addWidget(host);
  }
  ~DesktopStartTest() override { stop(); }

  // Everything a start made, gone, so that the next one begins afresh.
  void stop() {
    finishLogout();
    // The login and home pages start the invitation hand-over's stage wait: let it end.
    loop.advance(app::InvitationHandoverCoordinator::kStageDelay);
    root.reset();
    // Also forgets the last logout's time, taken on this test's clock: the next
    // test's clock starts over and would see it as a logout just now.
    app::BaseLogoutHandler::resetProcessState();
    kit::Locator::instance().clear();
    yarv::DesktopMainBindings::resetForTests();
    loop.drain();
    app::AppStorage::close();
    yarv::WindowManagerUtil::instance().resetForTest();
  }

  // A logout under way (a forced-MFA page that cannot resume signs out) runs on to
  // its end: in the program the logout handler outlives every logout, so the
  // services it resumes into must not go before it has finished.
  void finishLogout() {
    QElapsedTimer guard;
    guard.start();
    while (app::LogoutLocker::isBusy() && guard.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      loop.advance(std::chrono::milliseconds(100));
    }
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
    parts.services = services;
    parts.blockingWork = [](std::function<void()> work) -> kit::Task<void> {
      work();
      co_return;
    };
    parts.showStartFailure = [this](const QString& text) { shownFailures << text; };
    if (adjust) adjust(parts);
    window.show();
    auto started = loop.run(yarv::startDesktopApp(std::move(parts)));
    if (started) root = std::move(*started);
    loop.drain();
  }

  // Leaves a session an earlier run made with `manager`, then starts against it.
  void startSignedIn(testmanager::TestManager& manager, const std::function<void(yarv::DesktopStartParts&)>& adjust = {}) {
    auto secrets = std::make_shared<platform::InMemorySecretStore>();
    QCoro::waitFor(app::AppStorage::open(folder.path(), secrets));
    app::UserLoginStorage::setAccessToken("access");
    app::UserLoginStorage::setRefreshToken("refresh");
    app::ConnectionHistoryManager().addLastConnection(QString::fromStdString(manager.address()));
    loop.drain();
    app::AppStorage::close();
    start([&](yarv::DesktopStartParts& parts) {
      parts.secrets = secrets;
      parts.bindings.grpc.channels =
          std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
      parts.bindings.grpc.resolver = std::make_shared<NoLookupResolver>();
      if (adjust) adjust(parts);
    });
  }

  // Real time for the loopback answers, the virtual loop for everything else.
  bool pumpUntil(const std::function<bool()>& done, int limitMs = 30000) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < limitMs) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      loop.drain();
    }
    return done();
  }
  // Lets late answers land before the services they resume into go away.
  void settle(int ms = 1500) {
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      loop.drain();
    }
  }

  testsupport::VirtualLoop loop;
  QTemporaryDir folder;
  uiengine::BinaryMessenger runner;
  uiengine::BinaryMessenger engine;
  QWidget window;
  QStackedWidget* host = nullptr;
  testsupport::RecordingWindowFacility windowFacility;
  testsupport::RecordingTrayFacility tray;
  std::shared_ptr<testsupport::FakeServiceManager> services = std::make_shared<testsupport::FakeServiceManager>();
  QStringList shownFailures;
  std::unique_ptr<yarv::MyApp> root;
};

}  // namespace testsupport
