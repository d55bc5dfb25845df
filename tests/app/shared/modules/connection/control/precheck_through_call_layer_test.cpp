// The controller's pre-check fetch through the real call layer against the test
// manager: a failing silent fetch shows the pre-check's own toast and no error
// toast of the call layer.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/kit/locator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/connection/network_list/manager_network_list_repository.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/app/shared/net/errors/recording_toast_sink.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/test_manager/answers_under_way.h"
#include "tests/support/test_manager/test_manager.h"

namespace connection {
namespace {

using namespace std::chrono_literals;
using testmanager::Reply;

// Answers each lookup with an empty list, so the client gets no address from a name lookup and the
// test does not depend on DNS.
class NoLookupResolver : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

// Turns a task's result into a filled optional that a plain loop can poll. The task is taken by
// value so that it lives in this coroutine's frame, while *out belongs to the caller and must
// outlive the wait. If the task throws, the optional stays empty.
template <typename T>
kit::Task<void> into(kit::Task<T> task, std::optional<T>* out) {
  T value = co_await task;
  out->emplace(std::move(value));
}

class PrecheckThroughCallLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Storage has to be open before the access token is written further down.
    QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    manager = std::make_unique<testmanager::TestManager>(testmanager::Options{});
    std::string error;
    ASSERT_TRUE(manager->start(&error)) << error;
    orbelan::net::GrpcClientServices services;
    services.channels = std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    services.resolver = std::make_shared<NoLookupResolver>();
    services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    client = std::make_unique<orbelan::net::GrpcClient>(std::move(services));
    auto joined = await(client->initializeGrpcFromAddress(manager->address(), false));
    // Comparing with a filled optional fails both for another init result and for an await that
    // ran out of time and returned nothing.
    ASSERT_EQ(joined, std::optional(orbelan::net::GrpcInitErrorType::success));
    users = std::make_unique<app::UserRepository>(*client);
    repository = std::make_unique<ManagerNetworkListRepository>(*users);
    service = std::make_unique<NetworkListService>(*repository, *rig.virtualNetwork, *rig.nodeCache, rig.log);
    // Sends the rig's node fetch through the real service, repository and gRPC client instead of
    // the rig's own answer. The lambda reads the service member when it is called, so it may only
    // run while the service exists.
    rig.fetchNodes = [this](std::string networkId, int maxRetries, std::optional<kit::Duration> timeout,
                            neterrors::CallContext context) {
      return service->getServiceNodeList(std::move(networkId), maxRetries, timeout, std::move(context));
    };
    // The token comes from the manager's own session store, so the manager knows the session that
    // the client presents.
    const auto pair = manager->sessions().issue("acct-1");
    app::UserLoginStorage::setAccessToken(QString::fromStdString(pair.accessToken));
    manager->on("ClientListServiceNodes")
        .reply(Reply::error(grpc::StatusCode::NOT_FOUND,
                            testmanager::ErrorEnvelope{"shared.network.not_found", {}, std::string("gone"), {}}));
  }

  // GoogleTest also calls this after a fatal failure in SetUp, hence the check for a client that
  // was never made. The service goes first because it sits on top of the client that is shut down
  // next.
  void TearDown() override {
    service.reset();
    if (client) {
      client->cancelReconnect("test end");
      // The named variable holds the shutdown task while the loop is drained; a discarded
      // temporary would be gone before that.
      auto down = client->shutdown();
      // A condition that is true from the start skips the waiting and the time step, which leaves
      // a single drain of the loop.
      pump([] { return true; });
    }
    // Token work still under way must end before the store it uses is closed.
    QCoro::waitFor(app::AppStorage::tokens().settled());
    app::AppStorage::close();
  }

  // The manager answers from gRPC threads; virtual time moves only while nothing happens.
  void pump(const std::function<bool()>& done) {
    // The guard measures real time and gives up after 30 s, whatever the virtual clock says.
    QElapsedTimer guard;
    guard.start();
    // Each turn waits up to 60 ms of real time for the condition, or up to 10 s while the manager
    // still has answers under way, and then moves virtual time by 100 ms. A virtual timeout of 5 s
    // thus takes 50 turns, about 3 s of real time, and cannot overtake an answer that is merely
    // slow.
    do {
      QElapsedTimer quiet;
      quiet.start();
      while (!done() && (quiet.elapsed() < 60 || (testmanager::answersUnderWay() && quiet.elapsed() < 10000))) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      loop.drain();
      if (!done()) loop.advance(100ms);
    } while (!done() && guard.elapsed() < 30000);
  }

  template <typename T>
  std::optional<T> await(kit::Task<T> task) {
    std::optional<T> out;
    // The runner stays in scope for the whole pump, because it owns the coroutine that writes into
    // the optional. An empty return value means that the 30 s guard ran out or the task failed.
    auto runner = into(std::move(task), &out);
    pump([&] { return out.has_value(); });
    return out;
  }

  testsupport::VirtualLoop loop;
  QTemporaryDir dir;
  testsupport::VpnRig rig;
  neterrors::testing::RecordingToastSink errorToasts;
  // From here on each object uses the one above it, down from the manager to the service. Reverse
  // destruction takes the users apart before what they use, so keep this order.
  std::unique_ptr<testmanager::TestManager> manager;
  std::unique_ptr<orbelan::net::GrpcClient> client;
  std::unique_ptr<app::UserRepository> users;
  std::unique_ptr<ManagerNetworkListRepository> repository;
  std::unique_ptr<NetworkListService> service;
};

TEST_F(PrecheckThroughCallLayerTest, FailingFetchShowsOnlyThePrechecksToast) {
  VpnConnectionController::setNetwork(rig.controller->selectedNetwork, testsupport::VpnRig::network("n1"));
  auto answer = await(rig.controller->userConnect());
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer);
  // One call on the manager shows that the failed fetch was not retried.
  EXPECT_EQ(manager->callCount("ClientListServiceNodes"), 1);
  EXPECT_EQ(rig.toasts.texts(), std::vector<QString>{QStringLiteral("nodeListFetchFailed/connection.error.toast")});
  // The call layer stayed quiet for the very error that the pre-check reported itself.
  EXPECT_TRUE(errorToasts.toasts.empty());
  EXPECT_TRUE(rig.vpn->starts.empty());

  // The same failure asked for loudly does show the call layer's toast.
  auto loud = await(service->getServiceNodeList("n1", 0, 5s));
  // The call above passes no context, so the default one applies and the error is not silenced.
  // The sink was empty until now, so its one toast belongs to this call.
  ASSERT_TRUE(loud.has_value());
  EXPECT_FALSE(loud->ok());
  EXPECT_EQ(errorToasts.toasts.size(), 1u);
}

}  // namespace
}  // namespace connection
