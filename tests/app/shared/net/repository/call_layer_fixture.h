// A signed-out client joined to the test manager, a fresh store, the virtual
// clock, and a pump that processes gRPC answers while moving virtual time on.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"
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
    ASSERT_TRUE(dir_.isValid());
    QCoro::waitFor(app::AppStorage::open(dir_.path(), std::make_shared<platform::InMemorySecretStore>()));
    testmanager::Options options;
    options.sessionChecks = true;
    manager = std::make_unique<testmanager::TestManager>(options);
    std::string error;
    ASSERT_TRUE(manager->start(&error)) << error;
    orbelan::net::GrpcClientServices services;
    services.channels = std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    services.resolver = std::make_shared<NoLookupResolver>();
    services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    client = std::make_unique<orbelan::net::GrpcClient>(std::move(services));
    auto joined = await(client->initializeGrpcFromAddress(manager->address(), false));
    ASSERT_EQ(joined, std::optional(orbelan::net::GrpcInitErrorType::success));
    manager->clearCalls();
  }

  void TearDown() override {
    if (client) {
      client->cancelReconnect("test end");
      auto down = client->shutdown();
      pumpUntil([&] { return true; });
    }
    QCoro::waitFor(app::AppStorage::tokens().settled());
    app::AppStorage::close();
  }

  // Processes real events (gRPC answers arrive from its threads); when nothing
  // happened for a while, moves virtual time on by `step`.
  void pumpUntil(const std::function<bool()>& done, kit::Duration step = 100ms, kit::Duration virtualLimit = 120s) {
    const kit::MonoTime end = loop.now() + virtualLimit;
    QElapsedTimer guard;
    guard.start();
    do {
      QElapsedTimer quiet;
      quiet.start();
      while (!done() && quiet.elapsed() < 60) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      }
      loop.drain();
      if (!done() && loop.now() < end) {
        loop.advance(step);
      }
    } while (!done() && guard.elapsed() < 60000 && loop.now() < end);
    loop.drain();
  }

  template <typename T>
  std::optional<T> await(kit::Task<T> task) {
    std::optional<T> out;
    auto runner = into(std::move(task), &out);
    pumpUntil([&] { return out.has_value(); });
    return out;
  }

  // Signs in `account` at the test manager and stores its pair.
  void signIn(const std::string& account = "acct-1") {
    auto pair = manager->sessions().issue(account);
    app::UserLoginStorage::setAccessToken(QString::fromStdString(pair.accessToken));
    app::UserLoginStorage::setRefreshToken(QString::fromStdString(pair.refreshToken));
  }

  testsupport::VirtualLoop loop;
  QTemporaryDir dir_;
  std::unique_ptr<testmanager::TestManager> manager;
  std::unique_ptr<orbelan::net::GrpcClient> client;
};

}  // namespace calltest
