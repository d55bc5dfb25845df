// Network and node lists against a scripted manager: the usable-network filter,
// failures, unchanged lists, shared node-list requests and the 120 s cache.
#include <gtest/gtest.h>

#include <deque>

#include "app/shared/modules/connection/network_list/network_list_service.h"
#include "tests/support/connection/held_network_list_repository.h"
#include "tests/support/kit/virtual_loop.h"

namespace connection {
namespace {

using namespace std::chrono_literals;

using FakeManager = testsupport::HeldNetworkListRepository;

// Only `id` and `type` differ between calls as a rule. Encryption comes third, so a caller that
// wants its own user group must pass an empty encryption first, as the lookup test at the end
// does.
NetworkInfo net(std::string id, std::string type, std::string encryption = "", std::string group = "g") {
  NetworkInfo n;
  n.set_id(id);
  n.set_name("Net " + id);
  n.set_usergroup(group);
  n.set_encryption(encryption);
  n.set_tunneltype(type);
  return n;
}

ServiceNodeInfo node(std::string id, std::string publicIp = "203.0.113.7") {
  ServiceNodeInfo n;
  n.set_id(id);
  n.set_name("Node " + id);
  n.set_publicip(publicIp);
  return n;
}

// Members are built in declaration order, so `lines` exists before the cache and the service
// receive recorders that write to it, and it outlives both on teardown. The service works on the
// same `network` and `cache` objects that the tests inspect, so a test can seed them before a load
// and read them after it.
class NetworkListTest : public ::testing::Test {
 protected:
  // Lines as "<tag>|<text>".
  ConnectionLog recorder() {
    // The callback captures the fixture by pointer, so a recorder must not outlive it. Each call
    // makes a separate log, but they append to one `lines` vector, which keeps cache and service
    // lines in the order they were written.
    ConnectionLog log;
    log.line = [this](LogLevel, const std::string& tag, const std::string& t) { lines.push_back(tag + "|" + t); };
    return log;
  }
  // Matches the whole line, not a part of it. A message logged with an empty tag must therefore be
  // looked up with a leading bar, as in "|Error in get network list: ...".
  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  NetworkListLoadResult loadNetworks() {
    // A run that yields no result is turned into `failure`, so a test that expects `success` or
    // `aborted` fails on its comparison instead of reading an empty optional.
    return loop.run(service.getNetworkList()).value_or(NetworkListLoadResult::failure);
  }

  testsupport::VirtualLoop loop;
  std::vector<std::string> lines;
  FakeManager manager;
  VirtualNetwork network;
  NetworkNodeMemoryCache cache{recorder()};
  NetworkListService service{manager, network, cache, recorder()};
};

TEST_F(NetworkListTest, OnlyUsableNetworksArePublishedInOrder) {
  // Seven networks go in and four come out. "  SSH " passes despite its padding and capitals, and
  // "ssh-tun" and "sshtun" both pass. "c" is dropped although its type is WireGuard, because its
  // encryption is "gm", while "a" has none. The empty type and "ikev2" are dropped for the type
  // alone.
  manager.networks.value = std::vector<NetworkInfo>{
      net("a", "WireGuard"), net("b", "  SSH "), net("c", "wireguard", "gm"), net("d", ""),
      net("e", "ikev2"),     net("f", "ssh-tun"), net("g", "sshtun")};
  EXPECT_EQ(loadNetworks(), NetworkListLoadResult::success);
  std::vector<std::string> ids;
  for (const auto& n : network.networkList.value()) ids.push_back(n.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "f", "g"}));
  EXPECT_TRUE(logged("network.count|Visible network count checked"));
}

TEST_F(NetworkListTest, FailuresAndAbort) {
  manager.networks.value = std::vector<NetworkInfo>{net("a", "ssh")};
  loadNetworks();
  // A scripted answer is a value followed by an error of message and code. The log line joins the
  // two with a hyphen, so "deadline exceeded" and "4" become "deadline exceeded-4".
  manager.networks = {std::nullopt, {"deadline exceeded", "4"}};
  EXPECT_EQ(loadNetworks(), NetworkListLoadResult::failure);
  EXPECT_TRUE(logged("|Error in get network list: deadline exceeded-4"));
  // The one network from the first load is still there: an ordinary failure leaves the published
  // list alone.
  EXPECT_EQ(network.networkList.value().size(), 1u);

  manager.networks = {std::nullopt, {"request aborted", "1"}};
  // Drops the lines of the earlier loads, so the check below proves that the aborted load itself
  // logs nothing.
  lines.clear();
  EXPECT_EQ(loadNetworks(), NetworkListLoadResult::aborted);
  EXPECT_TRUE(lines.empty());

  manager.networks = {std::nullopt, {"network does not exist", "5"}};
  EXPECT_EQ(loadNetworks(), NetworkListLoadResult::failure);
  // Unlike the deadline failure above, this error also empties the list, although the result is
  // `failure` in both cases.
  EXPECT_TRUE(network.networkList.value().empty());

  // The scripted answer is still the code 5 error, which gave `failure` a moment ago. Getting
  // `aborted` now can only come from the absent token.
  manager.token = false;
  EXPECT_EQ(loadNetworks(), NetworkListLoadResult::aborted);
}

TEST_F(NetworkListTest, EqualListIsNotNotifiedButCountsAsARefresh) {
  manager.networks.value = std::vector<NetworkInfo>{net("a", "ssh")};
  int notified = 0;
  auto s = network.networkList.listen([&](const auto&) { ++notified; });
  loadNetworks();
  EXPECT_EQ(notified, 1);
  const auto first = service.networkListRefreshedAtMs();
  // Virtual time moves only when the loop is advanced, so the second refresh time can be compared
  // exactly, at 5000 ms after the first.
  loop.advance(5s);
  loadNetworks();
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(logged("serviceNodeList|网络列表内容未变化，跳过通知"));
  EXPECT_EQ(service.networkListRefreshedAtMs(), first + 5000);
}

TEST_F(NetworkListTest, CacheFollowsTheNetworkList) {
  // Two networks are cached but the manager will report only "a". The load must drop "gone", and
  // the log counts one current and two cached networks before the removal and one left after it.
  cache.saveNetworkNodes("a", {node("n1")});
  cache.saveNetworkNodes("gone", {node("n2")});
  manager.networks.value = std::vector<NetworkInfo>{net("a", "ssh")};
  loadNetworks();
  EXPECT_EQ(cache.getCachedNetworkIds(), std::vector<std::string>{"a"});
  EXPECT_TRUE(logged("serviceNodeList|开始同步缓存: 当前网络1个, 缓存网络2个"));
  EXPECT_TRUE(logged("serviceNodeList|移除不存在的网络缓存: gone"));
  EXPECT_TRUE(logged("serviceNodeList|缓存同步完成，剩余缓存网络: 1个"));
}

TEST_F(NetworkListTest, NodeListRequestsShareOneFetchPerKey) {
  auto a = service.getServiceNodeList("net-1");
  auto b = service.getServiceNodeList("net-1");
  // The retry count of 2 equals the default that the first call shows below, so only the 5 s
  // timeout separates this request from the other two and gives it a fetch of its own.
  auto c = service.getServiceNodeList("net-1", 2, 5s);
  loop.drain();
  ASSERT_EQ(manager.nodeCalls.size(), 2u);
  EXPECT_EQ(manager.nodeCalls[0].maxRetries, 2);
  EXPECT_FALSE(manager.nodeCalls[0].timeout.has_value());
  EXPECT_EQ(manager.nodeCalls[1].timeout, kit::Duration(5s));

  // A new API generation never joins a request of the old one.
  manager.generation = 2;
  auto d = service.getServiceNodeList("net-1");
  loop.drain();
  ASSERT_EQ(manager.nodeCalls.size(), 3u);

  const std::vector<ServiceNodeInfo> nodes = {node("n1")};
  // One answer finishes both `a` and `b`, because they wait on the same fetch. The same answer
  // also sets the refresh time and fills the cache entry for "net-1".
  manager.nodeCalls[0].answer.complete({nodes, {}});
  auto ra = loop.run(std::move(a));
  auto rb = loop.run(std::move(b));
  ASSERT_TRUE(ra && rb);
  EXPECT_TRUE(sameMessageList(ra->nodes, nodes));
  EXPECT_TRUE(sameMessageList(rb->nodes, nodes));
  EXPECT_GT(service.serviceNodeListRefreshedAtMs("net-1"), 0);
  EXPECT_TRUE(sameMessageList(cache.getNetworkNodes("net-1").value_or(std::vector<ServiceNodeInfo>{}), nodes));

  // A failed fetch still gives a result: the error message travels in `error`, while the code "14"
  // is checked only in the log line. An aborted call, answered next, carries its message in the
  // same way but leaves no error line.
  manager.nodeCalls[1].answer.complete({std::nullopt, {"unavailable", "14"}});
  auto rc = loop.run(std::move(c));
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(rc->error, "unavailable");
  EXPECT_TRUE(logged("|Error in get service node list: unavailable-14"));
  manager.nodeCalls[2].answer.complete({std::nullopt, {"call aborted", "1"}});
  auto rd = loop.run(std::move(d));
  EXPECT_EQ(rd->error, "call aborted");
  EXPECT_FALSE(logged("|Error in get service node list: call aborted-1"));

  // Once finished, the same key fetches again, and a fresh cache does not stop it.
  auto e = service.getServiceNodeList("net-1");
  // Draining lets the new request reach the manager, so `nodeCalls[3]` exists before it is
  // answered.
  loop.drain();
  EXPECT_EQ(manager.nodeCalls.size(), 4u);
  EXPECT_TRUE(logged("serviceNodeList|使用缓存的节点列表: net-1, 节点数: 1"));
  manager.nodeCalls[3].answer.complete({std::vector<ServiceNodeInfo>{}, {}});
  loop.run(std::move(e));
}

TEST_F(NetworkListTest, SilentAndLoudNodeListRequestsDoNotJoin) {
  // The three requests agree in network, retries and timeout, so the silent flag alone decides.
  // Two fetches result: one for the loud request and one shared by the two silent ones.
  auto loud = service.getServiceNodeList("net-1", 0, 5s);
  auto silent = service.getServiceNodeList("net-1", 0, 5s, neterrors::CallContext{}.silently());
  auto silentToo = service.getServiceNodeList("net-1", 0, 5s, neterrors::CallContext{}.silently());
  loop.drain();
  ASSERT_EQ(manager.nodeCalls.size(), 2u);
  EXPECT_FALSE(manager.nodeCalls[0].context.silent);
  EXPECT_TRUE(manager.nodeCalls[1].context.silent);
  for (auto& call : manager.nodeCalls) call.answer.complete({std::vector<ServiceNodeInfo>{}, {}});
  loop.run(std::move(loud));
  loop.run(std::move(silent));
  loop.run(std::move(silentToo));
}

TEST_F(NetworkListTest, CacheEntryExpiresAtExactly120Seconds) {
  cache.saveNetworkNodes("a", {node("n1")});
  EXPECT_TRUE(logged("serviceNodeList|网络节点已缓存: a, 节点数: 1"));
  EXPECT_TRUE(logged("serviceNodeList|当前内存缓存网络数量: 1"));
  // The successful read at 119 s does not prolong the entry, since one second later, 120 s after
  // the save, it is gone. The network id disappears from the cache with it.
  loop.advance(119s);
  EXPECT_TRUE(cache.getNetworkNodes("a").has_value());
  EXPECT_TRUE(logged("Network serviceNodeList|从内存缓存获取节点: a, 节点数: 1"));
  loop.advance(1s);
  EXPECT_FALSE(cache.getNetworkNodes("a").has_value());
  EXPECT_TRUE(cache.getCachedNetworkIds().empty());
  EXPECT_FALSE(cache.getNetworkNodes("never").has_value());
}

// The future is a parameter taken by value, so the coroutine frame holds its own copy and does not
// depend on the lambda that called it.
kit::Task<void> waitFor(kit::SharedFuture<void> signal) { co_await signal; }

TEST_F(NetworkListTest, ListIsAppliedOnlyOnceTheDeviceInformationIsIn) {
  kit::Completer<void> deviceInfo;
  int asked = 0;
  NetworkListService waiting{manager, network, cache, recorder(), [&] {
                               ++asked;
                               return waitFor(deviceInfo.future());
                             }};
  manager.networks.value = std::vector<NetworkInfo>{net("a", "ssh")};
  auto load = waiting.getNetworkList();
  // The load is now held up by the device information: the callback has been asked once and the
  // published list is still empty. Completing `deviceInfo` lets the same load finish.
  loop.drain();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(network.networkList.value().empty());
  deviceInfo.complete();
  EXPECT_EQ(loop.run(std::move(load)), NetworkListLoadResult::success);
  EXPECT_EQ(network.networkList.value().size(), 1u);
}

// Without a group the first entry with the id wins, here "g1" by list order. With a group both
// must match, so "a" in "g3" finds nothing although the id occurs twice.
TEST(FindLogicalNetwork, MatchesIdAndGroup) {
  const std::vector<NetworkInfo> list = {net("a", "ssh", "", "g1"), net("a", "ssh", "", "g2"), net("b", "ssh")};
  EXPECT_EQ(findLogicalNetwork(list, "a", std::nullopt)->usergroup(), "g1");
  EXPECT_EQ(findLogicalNetwork(list, "a", std::string("g2"))->usergroup(), "g2");
  EXPECT_FALSE(findLogicalNetwork(list, "a", std::string("g3")).has_value());
  EXPECT_FALSE(findLogicalNetwork(list, "c", std::nullopt).has_value());
}

}  // namespace
}  // namespace connection
