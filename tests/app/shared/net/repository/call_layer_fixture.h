// A client joined to the test manager (sessions checked), a fresh store, the
// virtual clock, a recording logout handler as the global one, and a pump that
// processes gRPC answers and jumps virtual time to the next timer when idle.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shared/common/logging/api_logger.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/interceptors/connection_error_interceptor.h"
#include "app/shared/net/interceptors/token_refresh_interceptor.h"
#include "app/shared/net/logout/logout_locker.h"
#include "app/shared/net/mfa_gate/mfa_gatekeeper.h"
#include "app/shared/net/repository/base_repository.h"
#include "tests/app/shared/net/repository/call_layer_doubles.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/test_manager/answers_under_way.h"
#include "tests/support/test_manager/test_manager.h"

namespace calltest {

using namespace std::chrono_literals;

class NoLookupResolver : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

template <typename T>
kit::Task<void> into(kit::Task<T> task, std::optional<T>* out) {
  T value = co_await task;
  out->emplace(std::move(value));
}

class CallLayerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app::BaseLogoutHandler::resetProcessState();
    app::MfaGatekeeper::instance().reset();
    neterrors::ErrorToasts::reset();
    neterrors::ErrorToasts::setSink(&toasts);
    storage = std::make_unique<StorageScope>();
    testmanager::Options options;
    options.sessionChecks = true;
    manager = std::make_unique<testmanager::TestManager>(options);
    std::string error;
    ASSERT_TRUE(manager->start(&error)) << error;
    orbelan::net::GrpcClientServices services;
    channels = std::make_shared<WatchedChannelFactory>(testmanager::TestManager::rootCertificates());
    services.channels = channels;
    services.resolver = std::make_shared<NoLookupResolver>();
    services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    client = std::make_unique<orbelan::net::GrpcClient>(std::move(services));
    // Real time only: the join's stage limits must not run out while loopback answers.
    std::optional<orbelan::net::GrpcInitErrorType> joined;
    auto joining = into(client->initializeGrpcFromAddress(manager->address(), false), &joined);
    QElapsedTimer guard;
    guard.start();
    while (!joined && guard.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      loop.drain();
    }
    ASSERT_EQ(joined, std::optional(orbelan::net::GrpcInitErrorType::success));
    manager->clearCalls();

    refresh = std::make_shared<app::TokenRefreshInterceptor>(*client);
    reconnect = std::make_shared<app::ConnectionErrorInterceptor>(*client);
    app::BaseLogoutHandler::setReconnectForgetter([r = reconnect] { r->forgetInFlight(); });
    app::LogoutServices logoutServices;
    logoutServices.client = client.get();
    logout = std::make_unique<RecordingLogoutHandler>(std::move(logoutServices));
    app::BaseLogoutHandler::setGlobalInstance(logout.get());
    repository = std::make_unique<app::BaseRepository>(*client, refresh, reconnect);
    repository->setCallLog(&callLog);
    logs = std::make_unique<LogRecorder>();
  }

  void TearDown() override {
    // A logout a test started must end here: the logout lock is process-wide.
    pumpUntil([] { return !app::LogoutLocker::isBusy(); });
    app::BaseLogoutHandler::setGlobalInstance(nullptr);
    app::BaseLogoutHandler::setReconnectForgetter({});
    app::MfaGatekeeper::instance().reset();
    neterrors::ErrorToasts::setSink(nullptr);
    if (client) {
      client->cancelReconnect("test end");
      auto down = client->shutdown();
      pumpUntil([] { return false; }, 0ms);
    }
    storage.reset();
  }

  // A call or a connection whose answer is on its way (the manager does not hold it back).
  bool answerUnderWay() const {
    return testmanager::answersUnderWay() || (!testmanager::blackholeHolding() && channels && channels->connecting());
  }

  // Processes real events (gRPC answers come from its threads); once no answer is
  // under way and nothing happened for a while, jumps virtual time to the next
  // timer, at most `virtualLimit`. A late answer is waited for (up to a guard), so
  // that no timer it should beat fires first on a loaded machine.
  void pumpUntil(const std::function<bool()>& done, kit::Duration virtualLimit = 300s) {
    const kit::MonoTime end = loop.now() + virtualLimit;
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 60000) {
      QElapsedTimer quiet;
      quiet.start();
      QElapsedTimer sinceAnswer;  // the answer's event may still be on its way to the loop
      sinceAnswer.start();
      while (!done() && quiet.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        if (answerUnderWay()) {
          sinceAnswer.restart();
        } else if (quiet.elapsed() >= 250 && sinceAnswer.elapsed() >= 50) {
          break;
        }
      }
      loop.drain();
      if (done()) break;
      const auto next = loop.clock().nextDeadline();
      if (next && *next <= end) {
        loop.advance(std::max(kit::Duration(0), *next - loop.now()));
      } else if (virtualLimit.count() == 0 || loop.now() >= end) {
        break;
      }
    }
    loop.drain();
  }

  template <typename T>
  std::optional<T> await(kit::Task<T> task) {
    std::optional<T> out;
    auto runner = into(std::move(task), &out);
    pumpUntil([&] { return out.has_value(); });
    return out;
  }

  // Signs `account` in at the test manager and stores its pair.
  testmanager::TokenPair signIn(const std::string& account = "acct-1") {
    auto pair = manager->sessions().issue(account);
    app::UserLoginStorage::setAccessToken(QString::fromStdString(pair.accessToken));
    app::UserLoginStorage::setRefreshToken(QString::fromStdString(pair.refreshToken));
    refresh->reset();
    return pair;
  }

  bool logged(const QString& part) const { return logs->has(part); }
  int loggedCount(const QString& part) const { return logs->count(part); }

  testsupport::VirtualLoop loop;
  std::unique_ptr<StorageScope> storage;
  std::unique_ptr<LogRecorder> logs;
  RecordingToastSink toasts;
  QStringList callLines;
  app::ApiLogger callLog{[this](const QString& line, app::LogLevel, app::LogTarget, const QString&) { callLines << line; }};
  std::unique_ptr<testmanager::TestManager> manager;
  std::shared_ptr<WatchedChannelFactory> channels;
  std::unique_ptr<orbelan::net::GrpcClient> client;
  std::shared_ptr<app::TokenRefreshInterceptor> refresh;
  std::shared_ptr<app::ConnectionErrorInterceptor> reconnect;
  std::unique_ptr<RecordingLogoutHandler> logout;
  std::unique_ptr<app::BaseRepository> repository;
};

}  // namespace calltest
