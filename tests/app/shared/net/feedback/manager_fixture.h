#pragma once

// A manager channel to the test manager (joined on demand), a fresh key-value
// store, and a loop that pumps gRPC answers (real time) while kit timers run on
// virtual time.

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "platform/secret_store/in_memory_secret_store.h"

#include "tests/support/kit/virtual_loop.h"
#include "tests/support/test_manager/answers_under_way.h"
#include "tests/support/test_manager/test_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::testing {

class NoLookups : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

template <typename T>
kit::Task<void> into(kit::Task<T> task, std::optional<T>* out) {
  T value = co_await task;
  out->emplace(std::move(value));
}

class ManagerFixture : public ::testing::Test {
 protected:
  ManagerFixture() {
    EXPECT_TRUE(storageDir.isValid());
    QCoro::waitFor(app::AppStorage::open(storageDir.path(), std::make_shared<platform::InMemorySecretStore>()));
    std::string error;
    EXPECT_TRUE(manager.start(&error)) << error;
    client = makeClient();
  }

  ~ManagerFixture() override {
    client->cancelReconnect("test end");
    // A call's end reads the client: the calls end now, as dropped, and their ends
    // are back on the loop before the client goes.
    client->invalidatePendingApiRequests("test end");
    manager.stop();
    pumpUntil([this] { return !callEndsUnderWay(); });
    QCoro::waitFor(app::AppStorage::tokens().settled());
    app::AppStorage::close();
  }

  // Signs `account` in at the test manager and stores its pair.
  void signIn(const std::string& account = "acct-1") {
    auto pair = manager.sessions().issue(account);
    app::UserLoginStorage::setAccessToken(QString::fromStdString(pair.accessToken));
    app::UserLoginStorage::setRefreshToken(QString::fromStdString(pair.refreshToken));
  }

  std::unique_ptr<orbelan::net::GrpcClient> makeClient() {
    orbelan::net::GrpcClientServices services;
    services.channels =
        std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    services.resolver = std::make_shared<NoLookups>();
    services.store = store;
    return std::make_unique<orbelan::net::GrpcClient>(std::move(services));
  }

  bool join() {
    auto result = await(client->initializeGrpcFromAddress(manager.address(), false));
    return result == orbelan::net::GrpcInitErrorType::success;
  }

  // True until every call of the client has ended and its end was handed back on
  // the loop: a call holds the client's stub until then.
  bool callEndsUnderWay() const {
    return testmanager::clientCallsInFlight() > 0 || client->stub().use_count() > 2;
  }

  // Processes real events; when nothing happens for a while, moves virtual time on.
  void pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 60000) {
      QElapsedTimer quiet;
      quiet.start();
      while (!done() && (quiet.elapsed() < 150 || (testmanager::answersUnderWay() && quiet.elapsed() < 10000))) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
      }
      if (!done()) loop.advance(std::chrono::seconds(1));
    }
  }

  template <typename T>
  std::optional<T> await(kit::Task<T> task) {
    std::optional<T> out;
    auto runner = into(std::move(task), &out);
    pumpUntil([&] { return out.has_value(); });
    return out;
  }

  testsupport::VirtualLoop loop;
  QTemporaryDir storageDir;
  testmanager::TestManager manager;
  std::shared_ptr<orbelan::net::MemoryEndpointStore> store = std::make_shared<orbelan::net::MemoryEndpointStore>();
  std::unique_ptr<orbelan::net::GrpcClient> client;
};

}  // namespace app::testing
