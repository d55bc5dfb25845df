// The network and node lists through the call layer against the test manager: the
// usable-network filter, failures, unchanged lists, shared node-list calls per
// key and API generation, and the 120 s node cache on virtual time.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/connection/network_list/device_info_wait.h"
#include "app/kit/locator.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/connection/network_list/manager_network_list_repository.h"
#include "app/shared/modules/connection/network_list/registered_network_list_service.h"
#include "app/shared/net/device/device_model.h"
#include "app/shared/modules/connection/network_list/network_list_service.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/test_manager/answers_under_way.h"
#include "tests/support/test_manager/test_manager.h"

namespace connection {
namespace {

using namespace std::chrono_literals;
namespace pb = manager::v25::client;
using testmanager::Reply;

class NoLookupResolver : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

// Runs a task and leaves its value in the caller's optional, which stays empty until the task
// ends; that is what the tests poll. The optional has to outlive the runner, as it is written
// through a plain pointer.
template <typename T>
kit::Task<void> into(kit::Task<T> task, std::optional<T>* out) {
  T value = co_await task;
  out->emplace(std::move(value));
}

pb::Network::Info network(std::string id, std::string type, std::string encryption = "", std::string group = "g") {
  pb::Network::Info n;
  n.set_id(id);
  n.set_name("Net " + id);
  n.set_usergroup(group);
  n.set_encryption(encryption);
  n.set_tunneltype(type);
  (*n.mutable_displaynames())["zh_CN"] = "网络 " + id;
  return n;
}

pb::ServiceNode::List nodeList(std::initializer_list<std::string> ids) {
  pb::ServiceNode::List list;
  for (const auto& id : ids) {
    auto* node = list.add_servicenodes();
    node->set_id(id);
    node->set_name("Node " + id);
    node->set_publicip("203.0.113.7");
    node->add_probeports(51820);
  }
  return list;
}

std::vector<std::string> idsOf(const std::vector<NetworkInfo>& list) {
  std::vector<std::string> ids;
  for (const auto& n : list) ids.push_back(n.id());
  return ids;
}

// Puts the client, repository and service on top of a test manager. Tests script the manager's
// answers, run service calls while pumping the event loop, and then look at the published list,
// the cache, the recorded calls and the captured log lines.
class ManagerNetworkListTest : public ::testing::Test {
 protected:
  // The order matters: storage is opened before the access token is stored, the manager is started
  // before its address is used, and the repository and service are built on references to the
  // layers made before them.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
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
    users = std::make_unique<app::UserRepository>(*client);
    repository = std::make_unique<ManagerNetworkListRepository>(*users);
    // Tag and text are joined with a bar, so a line logged with an empty tag begins with the bar,
    // as the error lines checked below do.
    log.line = [this](LogLevel, const std::string& tag, const std::string& text) { lines.push_back(tag + "|" + text); };
    device.record = {"{4C4C4544-0042}", "desk-7", "Debian GNU/Linux 12 (bookworm)"};
    service = std::make_unique<NetworkListService>(*repository, virtualNetwork, cache, log,
                                                   currentDeviceInfoWait(deviceModel));
    const auto pair = manager->sessions().issue("acct-1");
    token = pair.accessToken;
    // The token comes from the manager's own sessions and is stored as the signed-in user's; tests
    // compare it with the authorization of the calls that arrive.
    app::UserLoginStorage::setAccessToken(QString::fromStdString(pair.accessToken));
    // Calls recorded during setup are dropped, so counts in the tests start at zero.
    manager->clearCalls();
  }

  void TearDown() override {
    // The service goes first because it was built on the repository, cache and models. The locator
    // and the device provider are process-wide, and the provider may point at this fixture's
    // device, so both are reset before the members die.
    service.reset();
    kit::Locator::instance().clear();
    platform::setDeviceInfoProvider(nullptr);
    if (client) {
      client->cancelReconnect("test end");
      auto down = client->shutdown();
      // A condition that is true from the start makes pump drain the loop once, without waiting or
      // moving virtual time.
      pump([] { return true; });
    }
    // Waits for the token vault to settle before the storage is closed.
    QCoro::waitFor(app::AppStorage::tokens().settled());
    app::AppStorage::close();
  }

  // Processes the manager's answers (they arrive from gRPC threads); moves virtual
  // time on in small steps only while nothing happens.
  void pump(const std::function<bool()>& done) {
    // Each pass gives real events 60 ms to meet the condition, or up to 10 s while answers are
    // still under way, so a slow answer is not overtaken by virtual timeouts. Then the loop is
    // drained, and if the condition is still unmet virtual time moves by 100 ms. After 30 s of
    // real time it gives up without an error, so callers have to check their result.
    QElapsedTimer guard;
    guard.start();
    do {
      QElapsedTimer quiet;
      quiet.start();
      while (!done() && (quiet.elapsed() < 60 || (testmanager::answersUnderWay() && quiet.elapsed() < 10000))) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      loop.drain();
      if (!done()) loop.advance(100ms);
    } while (!done() && guard.elapsed() < 30000);
  }

  // Returns an empty optional if pump gave up. The runner is declared after the optional it writes
  // to, so it is destroyed first.
  template <typename T>
  std::optional<T> await(kit::Task<T> task) {
    std::optional<T> out;
    auto runner = into(std::move(task), &out);
    pump([&] { return out.has_value(); });
    return out;
  }

  NetworkListLoadResult loadNetworks() {
    return await(service->getNetworkList()).value_or(NetworkListLoadResult::failure);
  }

  void answerNetworks(const std::vector<pb::Network::Info>& networks) {
    pb::Network::List list;
    for (const auto& n : networks) *list.add_network() = n;
    // This answer stands for later calls too, until it is replaced; once, used in other tests,
    // covers a single call.
    manager->on("ClientListNetworks").reply(Reply::answer(list));
  }

  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  testsupport::VirtualLoop loop;
  QTemporaryDir dir;
  std::unique_ptr<testmanager::TestManager> manager;
  std::unique_ptr<orbelan::net::GrpcClient> client;
  std::unique_ptr<app::UserRepository> users;
  std::unique_ptr<ManagerNetworkListRepository> repository;
  VirtualNetwork virtualNetwork;
  platform::FakeDeviceInfoProvider device;
  app::DeviceModel deviceModel{&device};
  std::vector<std::string> lines;
  ConnectionLog log;
  // Initialisers depend on declaration order: the cache takes the log and the device model takes
  // the device, so each must be declared after what it uses.
  NetworkNodeMemoryCache cache{log};
  std::unique_ptr<NetworkListService> service;
  std::string token;
};

TEST_F(ManagerNetworkListTest, PublishesTheUsableNetworksAsSent) {
  struct Row {
    const char* id;
    const char* type;
    const char* encryption;
    bool usable;
  };
  // The type is compared without regard to case or outer spaces, and both ssh tunnel spellings
  // pass. Encryption gm rules a network out for either type tried, while aes does not. An empty
  // type or ikev2 is dropped.
  const Row rows[] = {
      {"wg", "WireGuard", "", true},       {"ssh", "  SSH ", "", true},   {"gm", "wireguard", "gm", false},
      {"none", "", "", false},             {"ike", "ikev2", "", false},   {"tun", "ssh-tun", "aes", true},
      {"tun2", "sshtun", "", true},        {"gm2", "ssh", "gm", false},
  };
  std::vector<pb::Network::Info> sent;
  std::vector<std::string> expected;
  for (const auto& r : rows) {
    sent.push_back(network(r.id, r.type, r.encryption));
    if (r.usable) expected.push_back(r.id);
  }
  answerNetworks(sent);
  EXPECT_EQ(loadNetworks(), NetworkListLoadResult::success);
  EXPECT_EQ(idsOf(virtualNetwork.networkList.value()), expected);
  // Every field the manager sent is kept.
  EXPECT_EQ(virtualNetwork.networkList.value().front().displaynames().at("zh_CN"), "网络 wg");
  ASSERT_EQ(manager->callCount("ClientListNetworks"), 1);
  EXPECT_EQ(manager->calls("ClientListNetworks").front().authorization(), token);
  EXPECT_TRUE(logged("network.count|Visible network count checked"));
  // This device was read before the list was applied.
  EXPECT_EQ(deviceModel.deviceName, "desk-7");

  // A device that cannot be read does not hold the list back.
  device.failure = QStringLiteral("no machine id");
  answerNetworks({network("wg", "WireGuard")});
  EXPECT_EQ(loadNetworks(), NetworkListLoadResult::success);
  EXPECT_EQ(idsOf(virtualNetwork.networkList.value()), std::vector<std::string>{"wg"});

  // Signed out: aborted at once, nothing asked.
  app::UserLoginStorage::setAccessToken(QString());
  EXPECT_EQ(loadNetworks(), NetworkListLoadResult::aborted);
  // The two calls come from the two loads above; the signed-out load added none.
  EXPECT_EQ(manager->callCount("ClientListNetworks"), 2);
}

TEST_F(ManagerNetworkListTest, FailuresKeepOrEmptyTheList) {
  answerNetworks({network("a", "ssh")});
  ASSERT_EQ(loadNetworks(), NetworkListLoadResult::success);

  struct Case {
    Reply reply;
    std::string lineEnd;  // how the error line ends: "<message>-<error code>"
    size_t listSize;
  };
  // The first two errors keep the one network already loaded, the third empties the list. It has
  // to come last, because no case loads the list again and a later one would find 0 instead of 1.
  const Case cases[] = {
      {Reply::status(grpc::StatusCode::FAILED_PRECONDITION, "quota exceeded"), "quota exceeded-", 1},
      {Reply::error(grpc::StatusCode::PERMISSION_DENIED,
                    testmanager::ErrorEnvelope{"shared.network.forbidden", {}, std::string("no access"), {}}),
       "-shared.network.forbidden", 1},
      {Reply::status(grpc::StatusCode::NOT_FOUND, "network does not exist"), "network does not exist-", 0},
  };
  const std::string prefix = "|Error in get network list: ";
  for (const auto& c : cases) {
    manager->on("ClientListNetworks").once(c.reply);
    lines.clear();
    EXPECT_EQ(loadNetworks(), NetworkListLoadResult::failure);
    // The text between prefix and ending may vary, so only both ends are compared. The length
    // check comes first so that they cannot overlap and the subtraction cannot wrap below zero.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(prefix, 0) == 0 && l.size() >= prefix.size() + c.lineEnd.size() &&
             l.compare(l.size() - c.lineEnd.size(), c.lineEnd.size(), c.lineEnd) == 0;
    })) << c.lineEnd;
    EXPECT_EQ(virtualNetwork.networkList.size(), c.listSize);
  }
}

TEST_F(ManagerNetworkListTest, CallDroppedBySessionChangeIsAborted) {
  answerNetworks({network("a", "ssh")});
  ASSERT_EQ(loadNetworks(), NetworkListLoadResult::success);
  // The delay keeps the call open while the session changes. Its answer is an empty list, so
  // applying it by mistake would show as the loss of network a.
  manager->on("ClientListNetworks").once(Reply::delayed(200ms, Reply::answer(pb::Network::List())));
  std::optional<NetworkListLoadResult> result;
  auto runner = into(service->getNetworkList(), &result);
  // The first load was call 1, so a count of 2 means this one has reached the manager and is under
  // way when it is invalidated.
  manager->waitForCalls("ClientListNetworks", 2);
  client->invalidatePendingApiRequests("logout");
  lines.clear();
  pump([&] { return result.has_value(); });
  EXPECT_EQ(result, NetworkListLoadResult::aborted);
  EXPECT_EQ(idsOf(virtualNetwork.networkList.value()), std::vector<std::string>{"a"});
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("Error in get network list") != std::string::npos; }));
}

TEST_F(ManagerNetworkListTest, EqualListIsNotNotifiedButCountsAsARefresh) {
  answerNetworks({network("a", "ssh"), network("b", "wireguard")});
  int notified = 0;
  auto listening = virtualNetwork.networkList.listen([&](const auto&) { ++notified; });
  ASSERT_EQ(loadNetworks(), NetworkListLoadResult::success);
  EXPECT_EQ(notified, 1);
  const int64_t first = service->networkListRefreshedAtMs();
  EXPECT_GT(first, 0);
  loop.advance(5s);
  ASSERT_EQ(loadNetworks(), NetworkListLoadResult::success);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(logged("serviceNodeList|网络列表内容未变化，跳过通知"));
  // At least rather than exactly 5000 ms, because pump may move virtual time on as well while it
  // waits.
  EXPECT_GE(service->networkListRefreshedAtMs(), first + 5000);

  // One changed field is a changed list.
  auto renamed = network("b", "wireguard");
  renamed.set_name("Renamed");
  answerNetworks({network("a", "ssh"), renamed});
  ASSERT_EQ(loadNetworks(), NetworkListLoadResult::success);
  EXPECT_EQ(notified, 2);
}

TEST_F(ManagerNetworkListTest, ConcurrentNodeListsShareOneCallPerKey) {
  // The 100 ms delay keeps the first call open long enough for the second request to join it.
  manager->on("ClientListServiceNodes").reply(Reply::delayed(100ms, Reply::answer(nodeList({"n1", "n2"}))));
  std::optional<NodeListOutcome> a, b, c;
  auto ra = into(service->getServiceNodeList("net-1"), &a);
  auto rb = into(service->getServiceNodeList("net-1"), &b);
  // Same network but other arguments, so this request gets a call of its own: three requests, two
  // calls.
  auto rc = into(service->getServiceNodeList("net-1", 2, 5s), &c);
  pump([&] { return a && b && c; });
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(manager->callCount("ClientListServiceNodes"), 2);
  for (const auto* outcome : {&*a, &*b, &*c}) {
    ASSERT_TRUE(outcome->ok());
    ASSERT_EQ(outcome->nodes.size(), 2u);
    EXPECT_EQ(outcome->nodes[1].id(), "n2");
    EXPECT_EQ(outcome->nodes[0].probeports(0), 51820);
  }
  const auto calls = manager->calls("ClientListServiceNodes");
  for (const auto& call : calls) {
    EXPECT_EQ(call.request<pb::Network::Id>().id(), "net-1");
    EXPECT_EQ(call.authorization(), token);
  }
  // One call with the 10 s default limit, one with 5 s.
  std::vector<int64_t> limits;
  for (const auto& call : calls) limits.push_back(call.timeoutAtArrival().value_or(0ms).count());
  // The arrival order of the two calls is not fixed, so the limits are sorted: about 5000 first,
  // about 10000 second. If the 10 s limit were missing it would count as 0 and the second check
  // would fail.
  std::sort(limits.begin(), limits.end());
  // The limit arrives rounded up to the wire's unit, so compare with room to spare.
  EXPECT_LE(limits[0], 6000);
  EXPECT_GT(limits[1], 6000);
  EXPECT_GT(service->serviceNodeListRefreshedAtMs("net-1"), 0);
  EXPECT_EQ(service->serviceNodeListRefreshedAtMs("net-2"), 0);
}

TEST_F(ManagerNetworkListTest, NoJoiningAcrossAnApiGenerationChange) {
  manager->on("ClientListServiceNodes").reply(Reply::delayed(200ms, Reply::answer(nodeList({"n1"}))));
  std::optional<NodeListOutcome> before, after;
  auto rb = into(service->getServiceNodeList("net-1"), &before);
  manager->waitForCalls("ClientListServiceNodes", 1);
  client->invalidatePendingApiRequests("logout");
  // Same network as the first request, but the invalidation in between ends the old generation.
  // The first comes back as aborted, without an error line, and the second may not join it, hence
  // two calls.
  auto ra = into(service->getServiceNodeList("net-1"), &after);
  pump([&] { return before && after; });
  ASSERT_TRUE(before && after);
  EXPECT_EQ(manager->callCount("ClientListServiceNodes"), 2);
  EXPECT_EQ(before->error, std::optional<std::string>("aborted"));
  EXPECT_FALSE(logged("|Error in get service node list: aborted-"));
  ASSERT_TRUE(after->ok());
  EXPECT_EQ(after->nodes.size(), 1u);
}

TEST_F(ManagerNetworkListTest, NodeListFailureCarriesTheManagersMessage) {
  manager->on("ClientListServiceNodes")
      .reply(Reply::error(grpc::StatusCode::NOT_FOUND,
                          testmanager::ErrorEnvelope{"shared.network.not_found", {}, std::string("gone"), {}}));
  auto outcome = await(service->getServiceNodeList("net-1", 0));
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->ok());
  EXPECT_FALSE(outcome->error->empty());
  // The expected line is built from the outcome's own error, so the log and the caller must carry
  // the same message.
  EXPECT_TRUE(logged("|Error in get service node list: " + *outcome->error + "-shared.network.not_found"));
  EXPECT_EQ(manager->callCount("ClientListServiceNodes"), 1);
  // A failed fetch must not look like a refresh: the time stays 0 and nothing is cached.
  EXPECT_EQ(service->serviceNodeListRefreshedAtMs("net-1"), 0);
  EXPECT_FALSE(cache.getNetworkNodes("net-1").has_value());
}

TEST_F(ManagerNetworkListTest, NodeCacheOnVirtualTimeAndFetchedEvenWhenFresh) {
  manager->on("ClientListServiceNodes").reply(Reply::answer(nodeList({"n1"})));
  ASSERT_TRUE(await(service->getServiceNodeList("net-1")).value().ok());
  loop.advance(119s);
  ASSERT_TRUE(cache.getNetworkNodes("net-1").has_value());

  // A fresh entry does not spare the fetch; the new list starts a new 120 s.
  ASSERT_TRUE(await(service->getServiceNodeList("net-1")).value().ok());
  EXPECT_EQ(manager->callCount("ClientListServiceNodes"), 2);
  EXPECT_TRUE(logged("serviceNodeList|使用缓存的节点列表: net-1, 节点数: 1"));
  // Now 238 s have passed since the first fetch but 119 s since the second, so the entry is still
  // there. One more second reaches 120 s, and an entry of exactly that age is already expired.
  loop.advance(119s);
  EXPECT_TRUE(cache.getNetworkNodes("net-1").has_value());
  loop.advance(1s);
  EXPECT_FALSE(cache.getNetworkNodes("net-1").has_value());
  EXPECT_TRUE(cache.getCachedNetworkIds().empty());
}

TEST_F(ManagerNetworkListTest, NetworkListDropsCacheOfNetworksNoLongerOffered) {
  manager->on("ClientListServiceNodes").reply(Reply::answer(nodeList({"n1"})));
  ASSERT_TRUE(await(service->getServiceNodeList("a")).value().ok());
  ASSERT_TRUE(await(service->getServiceNodeList("gone")).value().ok());
  // Network gm is sent but not usable, and gone is not sent at all; a is the one network both
  // cached and offered, so it alone stays.
  answerNetworks({network("a", "ssh"), network("gm", "ssh", "gm")});
  ASSERT_EQ(loadNetworks(), NetworkListLoadResult::success);
  EXPECT_EQ(cache.getCachedNetworkIds(), std::vector<std::string>{"a"});
  EXPECT_TRUE(logged("serviceNodeList|移除不存在的网络缓存: gone"));
}

TEST_F(ManagerNetworkListTest, RegistryEntryUsesTheRegisteredModels) {
  auto& locator = kit::Locator::instance();
  // The registered models do not use the fixture's device model, so the fake device has to be
  // offered process-wide; TearDown takes it back.
  platform::setDeviceInfoProvider(&device);
  auto registeredNetwork = locator.put(std::make_shared<VirtualNetwork>());
  locator.put(std::make_shared<NetworkNodeMemoryCache>());
  auto userModel = locator.put(std::make_shared<app::UserModel>());
  EXPECT_EQ(RegisteredNetworkListService::fromLocator(), nullptr);  // no user repository yet
  // With this the lookup below succeeds. The repository shares the fixture's client, so calls go
  // out over the connection already joined.
  locator.put(std::make_shared<app::UserRepository>(*client));

  const auto entry = RegisteredNetworkListService::fromLocator(log);
  ASSERT_NE(entry, nullptr);
  answerNetworks({network("a", "ssh")});
  EXPECT_EQ(await(entry->service().getNetworkList()), std::optional(NetworkListLoadResult::success));
  // The list lands in the registered model, not in the fixture's virtualNetwork.
  EXPECT_EQ(idsOf(registeredNetwork->networkList.value()), std::vector<std::string>{"a"});
  // Comes from the registered user model and hides the fixture member of the same name, so a
  // filled-in device name shows that the registered model itself was updated.
  auto* deviceModel = dynamic_cast<app::DeviceModel*>(userModel->deviceModel());
  ASSERT_NE(deviceModel, nullptr);
  EXPECT_EQ(deviceModel->deviceName, "desk-7");
}

}  // namespace
}  // namespace connection
