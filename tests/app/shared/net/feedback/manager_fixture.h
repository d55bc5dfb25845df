#pragma once

// A manager channel joined to the test manager, and a loop that pumps gRPC answers
// (real time) while kit timers run on virtual time.

#include "app/shared/net/grpc_client/grpc_client.h"

#include "tests/support/kit/virtual_loop.h"
#include "tests/support/test_manager/test_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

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
    std::string error;
    EXPECT_TRUE(manager.start(&error)) << error;
    client = makeClient();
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

  // Processes real events; when nothing happens for a while, moves virtual time on.
  void pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 60000) {
      QElapsedTimer quiet;
      quiet.start();
      while (!done() && quiet.elapsed() < 150) {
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
  testmanager::TestManager manager;
  std::shared_ptr<orbelan::net::MemoryEndpointStore> store = std::make_shared<orbelan::net::MemoryEndpointStore>();
  std::unique_ptr<orbelan::net::GrpcClient> client;
};

}  // namespace app::testing
