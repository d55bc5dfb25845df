/*
 * Gives each test its own manager, client, repository and service, and the means to run coroutines
 * to their end from plain test code. A test usually calls join() first, then passes service calls
 * to await(), which pumps real Qt events and moves the virtual clock until the result is there. A
 * test that needs another client calls makeClient() and then makeService(), since the service
 * holds the client it was built with.
 */
#pragma once

// A login service wired to a real channel, repository and manager model, talking
// to the test manager on loopback, on virtual time.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/login/login_service.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/test_manager/answers_under_way.h"
#include "tests/support/test_manager/test_manager.h"

namespace app::testing {

namespace pb = manager::v25::client;

// Answers with no addresses for each host, so tests do not depend on DNS.
class NoLookUp : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

template <typename T>
kit::Task<void> storeInto(kit::Task<T> task, std::optional<T>* out) {
  // The task is taken by value and so lives in this coroutine's frame while it is awaited. `out`
  // must outlive the coroutine.
  T value = co_await task;
  out->emplace(std::move(value));
}

inline kit::Task<orbelan::net::GrpcInitErrorType> fixedVersionVerdict(orbelan::net::GrpcInitErrorType verdict) {
  co_return verdict;
}

inline kit::Task<pb::Device::Info> describeTestDevice() {
  pb::Device::Info info;
  info.set_name("test-pc");
  info.set_os("windows");
  info.set_category(7);
  info.set_type(2);
  co_return info;
}

class LoginFixture : public ::testing::Test {
 protected:
  LoginFixture() {
    AppStorage::close();  // a fresh in-memory store per test
    manager = startManager(testmanager::Transport::plaintext);
    // An empty verdict leaves checkVersion unset.
    makeClient({});
    yarvManager = std::make_shared<YarvManager>();
    makeService();
  }
  ~LoginFixture() override {
    // The service goes first because its callbacks use members of this fixture. Draining comes
    // after the resets, so work they leave behind still finds the loop and the manager alive.
    service.reset();
    repository.reset();
    client.reset();
    loop.drain();
    AppStorage::close();
  }

  static std::unique_ptr<testmanager::TestManager> startManager(testmanager::Transport transport) {
    testmanager::Options options;
    options.transport = transport;
    auto started = std::make_unique<testmanager::TestManager>(options);
    std::string error;
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The test goes on
    // after a failed start.
    EXPECT_TRUE(started->start(&error)) << error;
    return started;
  }

  void makeClient(std::optional<orbelan::net::GrpcInitErrorType> versionVerdict) {
    orbelan::net::GrpcClientServices services;
    services.channels = std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    services.resolver = std::make_shared<NoLookUp>();
    services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    if (versionVerdict) {
      const auto verdict = *versionVerdict;
      // The lambda is not a coroutine itself: the verdict is passed by value into the coroutine's
      // frame and does not depend on the lambda's lifetime.
      services.checkVersion = [verdict] { return fixedVersionVerdict(verdict); };
    }
    client = std::make_shared<orbelan::net::GrpcClient>(std::move(services));
    // The repository is built on this very client, so the two are replaced together.
    repository = std::make_shared<LoginRepository>(*client);
  }

  void makeService() {
    LoginServiceDeps deps;
    deps.grpcClient = client;
    deps.repository = repository;
    deps.yarvManager = yarvManager;
    deps.deviceInfo = describeTestDevice;
    // Reads the member at the time of the call, so a test can fill countryCodes after the service
    // is made.
    deps.managerCountryCodes = [this] { return countryCodes; };
    deps.showTestCode = [this](const QString& code) { shownCodes.push_back(code); };
    service = std::make_unique<LoginService>(std::move(deps));
  }

  // Real events (gRPC answers come from its threads); virtual time moves on by
  // `step` whenever nothing happens for a while.
  void pumpUntil(const std::function<bool()>& done, kit::Duration step = std::chrono::seconds(1)) {
    QElapsedTimer guard;
    guard.start();
    // The limit of 60 s is real time; callers must check for themselves whether the condition was
    // met.
    while (!done() && guard.elapsed() < 60000) {
      QElapsedTimer quiet;
      quiet.start();
      // The clock stands still for 100 ms of real time, or up to 10 s while the manager is
      // answering. Otherwise virtual deadlines could pass before a real answer arrives. With the
      // default step, a 3 s virtual timer needs three such rounds.
      while (!done() && (quiet.elapsed() < 100 || (testmanager::answersUnderWay() && quiet.elapsed() < 10000))) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
      }
      if (!done()) {
        loop.advance(step);
      }
    }
  }

  template <typename T>
  T await(kit::Task<T> task) {
    std::optional<T> out;
    // Must stay in scope while pumping, as it owns the running coroutine that writes to `out`.
    auto runner = storeInto(std::move(task), &out);
    pumpUntil([&] { return out.has_value(); });
    EXPECT_TRUE(out.has_value()) << "the task did not finish";
    // After a timeout a default value is returned, so T must be default-constructible.
    return out ? std::move(*out) : T{};
  }

  void join() {
    ASSERT_EQ(await(service->initGrpcClient(manager->address(), false)), orbelan::net::GrpcInitErrorType::success);
    // Drops the calls made while connecting, so a test sees just its own.
    manager->clearCalls();
  }

  // Lines of the application log from here on (kept in memory until an account is known).
  void captureAppLog() {
    // Qt's test mode keeps standard paths away from the user's real folders.
    QStandardPaths::setTestModeEnabled(true);
    ASSERT_TRUE(loop.run(logUtil().enterAccountTransition()));
    logUtil().clearMemoryLog();
  }
  QString appLogText() { return logUtil().memoryLog().text(); }

  // Declared first and so destroyed last, after the objects that run on it.
  testsupport::VirtualLoop loop;
  std::unique_ptr<testmanager::TestManager> manager;
  std::shared_ptr<orbelan::net::GrpcClient> client;
  std::shared_ptr<LoginRepository> repository;
  std::shared_ptr<YarvManager> yarvManager;
  std::unique_ptr<LoginService> service;
  CountryCodeList countryCodes;
  std::vector<QString> shownCodes;
};

}  // namespace app::testing
