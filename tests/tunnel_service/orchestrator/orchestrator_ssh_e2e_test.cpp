// End to end through the request path: the orchestrator over the real engines
// in a client namespace, driven by pipe requests, to the test service node in
// a node namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/support/netns.h"
#include "tests/support/root_guard.h"
#include "tests/tunnel_service/engines/ssh/service_node_process.h"
#include "tunnel_service/orchestrator/runtime_binding.h"

namespace tunnelsvc {
namespace {

constexpr const char* kNodeIp = "10.99.0.1";
constexpr const char* kClientIp = "10.99.0.2";

// Fields are added in the order listed, and a call without a list gives a message that carries its
// type alone.
Message request(std::string type, std::vector<std::pair<std::string, std::string>> fields = {}) {
  Message m;
  m.type = std::move(type);
  for (auto& [k, v] : fields) m.addField(k, v);
  return m;
}

// What the service would send to its client and write to its log.
class Recorder {
 public:
  // The returned function holds a bare pointer to this object, so the recorder has to outlive
  // whatever logs through it. It wakes nobody, because no wait depends on the log text.
  LogSink sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      log_ += line + "\n";
    };
  }
  // Reduces an event to "state@generation", for example "connected@1", so the tests can compare
  // plain strings. The history is only ever appended to, which keeps an index taken earlier valid.
  void post(const Message& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event.stringField("state") + "@" + event.stringField("generation"));
    changed_.notify_all();
  }
  void shutdownRequested() {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
    changed_.notify_all();
  }
  // Searches the whole history, so an event that arrived before the call counts at once. It
  // therefore can't tell a second "connected@1" from the first; waitForCount does that. False
  // means 20 seconds passed without it.
  bool waitForEvent(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  // Until `event` arrived `count` times in all.
  bool waitForCount(const std::string& event, std::size_t count, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return std::size_t(std::count(events_.begin(), events_.end(), event)) >= count;
    });
  }
  // Until an event other than `event` arrived after the first `seen` events.
  bool waitForOtherThan(const std::string& event, std::size_t seen, std::chrono::seconds timeout) {
    // The start is clamped to the present size so the iterator can't pass the end. With seen = 2
    // and two events stored the range is empty and the wait goes on; a third event equal to
    // `event` is skipped, and a different one ends it.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return std::find_if(events_.begin() + long(std::min(seen, events_.size())), events_.end(),
                          [&](const std::string& e) { return e != event; }) != events_.end();
    });
  }
  bool waitForShutdown() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return shutdown_; });
  }
  // Returns a copy taken under the lock, so the caller can index and compare it while further
  // events arrive.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::string log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::string log_;
  bool shutdown_ = false;
};

TEST(OrchestratorSshEndToEnd, RequestsBringTheTunnelUpAndAUserStopRestoresTheNamespace) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TestNetns client("orcc");
  testsupport::TestNetns node("orcn");
  ASSERT_TRUE(client.ok() && node.ok());
  ASSERT_TRUE(testsupport::linkWithVeth(client, "vc0", std::string(kClientIp) + "/24", node, "vn0",
                                        std::string(kNodeIp) + "/24"));
  ASSERT_EQ(client.ip({"route", "add", "default", "via", kNodeIp}).exitCode, 0);
  // Taken after the veth and default route are set up but before the orchestrator exists, so the
  // comparison at the end covers just what the tunnel added or changed.
  const std::string before = client.dumpAddressesAndRoutes();
  // Must come before the orchestrator is built: on Linux a network namespace belongs to a thread,
  // and new threads inherit it from the one that creates them.
  testsupport::ScopedNetnsEntry inside(client);
  ASSERT_TRUE(inside.ok());

  // Declared ahead of the orchestrator and so destroyed after it, since the callbacks below refer
  // to it.
  Recorder recorder;
  ServiceRuntimeParts parts;
  bindOrchestratorRuntime(parts);
  auto orchestrator = parts.makeOrchestrator(
      recorder.sink(), parts.makeStatePublisher([&](const Message& e) { recorder.post(e); }, recorder.sink()));
  orchestrator->setShutdownCallback([&] { recorder.shutdownRequested(); });
  ASSERT_TRUE(orchestrator->start());
  const IpcRequestHandler handle = parts.makeRequestHandler(*orchestrator, recorder.sink());

  // The order is forced by the keys: the node needs the client's public key to start, and
  // applyConfig in turn needs the port and host key of the running node.
  const Message key = handle(request("getPublicKey"));
  ASSERT_EQ(key.stringField("ok"), "1");
  testsupport::ServiceNodeProcess::Options options;
  options.listen = kNodeIp;
  options.clientKey = key.stringField("publicKey");
  options.tun = "ntun0";
  options.tunAddress = "10.77.0.1/24";
  testsupport::ServiceNodeProcess serviceNode(node, options);
  ASSERT_TRUE(serviceNode.ready());

  const Message accepted = handle(request(
      "applyConfig", {{"generation", "1"},
                      {"provider", "ssh"},
                      {"endpoint", std::string(kNodeIp) + ":" + std::to_string(serviceNode.port())},
                      {"hostKey", serviceNode.hostKey()},
                      {"clientVirtualIp", "10.77.0.2"},
                      {"serviceVirtualIp", "10.77.0.1"},
                      {"proxyCidrs", "10.77.0.0/24"},
                      {"mtu", "1280"}}));
  // Acceptance is only the reply to the request. Whether the tunnel came up is learned from the
  // published events.
  ASSERT_EQ(accepted.stringField("accepted"), "1");
  ASSERT_TRUE(recorder.waitForEvent("connected@1")) << recorder.log();
  EXPECT_EQ(recorder.events().front(), "connecting@1");

  EXPECT_EQ(client.exec({"ping", "-c", "2", "-i", "0.2", "-W", "3", "10.77.0.1"}).exitCode, 0) << recorder.log();
  const Message stats = handle(request("getStats"));
  EXPECT_GT(std::stoull(stats.stringField("rxBytes")), 0u);
  // Two default pings carry 56 data bytes each, plus 8 of ICMP and 20 of IP header: 2 * 84 = 168
  // bytes sent at the least.
  EXPECT_GE(std::stoull(stats.stringField("txBytes")), 168u);
  const Message state = handle(request("getState"));
  EXPECT_EQ(state.stringField("state"), "connected");
  EXPECT_EQ(state.stringField("generation"), "1");

  EXPECT_EQ(handle(request("stop", {{"reason", "user"}})).stringField("ok"), "1");
  ASSERT_TRUE(recorder.waitForShutdown()) << recorder.log();
  orchestrator->shutdown();
  // Compares the full list, so a repeated, additional or reordered event fails too. It is read
  // after shutdown() has returned.
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"connecting@1", "connected@1", "stopping@1", "stopped@1"}))
      << recorder.log();
  EXPECT_EQ(client.dumpAddressesAndRoutes(), before);
  EXPECT_NE(client.ip({"link", "show", "orbelan_client"}).exitCode, 0);
}

// The adapter deleted under the running tunnel (a crashed driver, another
// program): the state leaves "connected", and the retry builds the adapter with
// its address and routes again, so that traffic crosses the tunnel once more.
TEST(OrchestratorSshEndToEnd, DeletedAdapterIsRebuiltByTheRetry) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TestNetns client("orcd");
  testsupport::TestNetns node("orcm");
  ASSERT_TRUE(client.ok() && node.ok());
  ASSERT_TRUE(testsupport::linkWithVeth(client, "vc0", std::string(kClientIp) + "/24", node, "vn0",
                                        std::string(kNodeIp) + "/24"));
  ASSERT_EQ(client.ip({"route", "add", "default", "via", kNodeIp}).exitCode, 0);
  testsupport::ScopedNetnsEntry inside(client);
  ASSERT_TRUE(inside.ok());

  Recorder recorder;
  ServiceRuntimeParts parts;
  bindOrchestratorRuntime(parts);
  auto orchestrator = parts.makeOrchestrator(
      recorder.sink(), parts.makeStatePublisher([&](const Message& e) { recorder.post(e); }, recorder.sink()));
  orchestrator->setShutdownCallback([&] { recorder.shutdownRequested(); });
  ASSERT_TRUE(orchestrator->start());
  const IpcRequestHandler handle = parts.makeRequestHandler(*orchestrator, recorder.sink());

  testsupport::ServiceNodeProcess::Options options;
  options.listen = kNodeIp;
  options.clientKey = handle(request("getPublicKey")).stringField("publicKey");
  options.tun = "ntun0";
  options.tunAddress = "10.77.0.1/24";
  testsupport::ServiceNodeProcess serviceNode(node, options);
  ASSERT_TRUE(serviceNode.ready());
  const Message accepted = handle(request(
      "applyConfig", {{"generation", "1"},
                      {"provider", "ssh"},
                      {"endpoint", std::string(kNodeIp) + ":" + std::to_string(serviceNode.port())},
                      {"hostKey", serviceNode.hostKey()},
                      {"clientVirtualIp", "10.77.0.2"},
                      {"serviceVirtualIp", "10.77.0.1"},
                      {"proxyCidrs", "10.77.0.0/24"},
                      {"mtu", "1280"}}));
  ASSERT_EQ(accepted.stringField("accepted"), "1");
  // Sets the base for the loop: one "connected@1" so far, and each round has to add another.
  ASSERT_TRUE(recorder.waitForCount("connected@1", 1, std::chrono::seconds(20))) << recorder.log();

  // Repeats the loss to show that a rebuilt adapter can be lost and rebuilt in turn. Round 1 waits
  // for the second "connected@1", round 3 for the fourth.
  for (std::size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // Read before the adapter is deleted; read afterwards, it could already include the failure,
    // and the wait below would look past it.
    const std::size_t seen = recorder.events().size();
    ASSERT_EQ(client.ip({"link", "del", "orbelan_client"}).exitCode, 0);
    ASSERT_TRUE(recorder.waitForOtherThan("connected@1", seen, std::chrono::seconds(20))) << recorder.log();
    // The index is valid because the wait succeeded only with an event at or after `seen`. It also
    // demands that the failure comes first, as the wait alone would skip a further "connected@1".
    EXPECT_EQ(recorder.events()[seen], "failed@1") << recorder.log();
    ASSERT_TRUE(recorder.waitForCount("connected@1", round + 1, std::chrono::seconds(40))) << recorder.log();
    EXPECT_EQ(handle(request("getState")).stringField("state"), "connected");
    // Checks the output and not the exit code, because ip also succeeds when no route matches and
    // then prints nothing.
    EXPECT_NE(client.ip({"route", "show", "10.77.0.0/24", "dev", "orbelan_client"}).output, "");
    EXPECT_EQ(client.exec({"ping", "-c", "2", "-i", "0.2", "-W", "3", "10.77.0.1"}).exitCode, 0) << recorder.log();
  }
  // One match in the whole log is enough, so this shows the reason was logged at least once, not
  // once per round.
  EXPECT_NE(recorder.log().find("orchestrator: retry ssh tunnel, adapter lost, rebuild"), std::string::npos);

  EXPECT_EQ(handle(request("stop", {{"reason", "user"}})).stringField("ok"), "1");
  ASSERT_TRUE(recorder.waitForShutdown()) << recorder.log();
  orchestrator->shutdown();
  // After three rebuilds the stop must still remove the current adapter; a failing "link show"
  // means there is none by that name.
  EXPECT_NE(client.ip({"link", "show", "orbelan_client"}).exitCode, 0);
}

}  // namespace
}  // namespace tunnelsvc
