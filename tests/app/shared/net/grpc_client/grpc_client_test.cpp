/*
 * Joins a real GrpcClient to local test managers that speak TLS or plaintext, refuse connections
 * or stay silent, and judges it by its result, its log, the stored TLS choice and the calls the
 * manager saw. The fixture gives the client a scripted resolver and a store that outlive it, so a
 * test can replace the client and see what the next one takes over. Two clocks run side by side:
 * gRPC answers arrive in real time from other threads, while the client's waits follow a virtual
 * loop that the fixture moves on. A test therefore starts a task and pumps until its result is
 * there.
 */
#include "app/shared/net/grpc_client/grpc_client.h"

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/net/grpc_client/channel_calls.h"
#include "app/shared/net/grpc_client/history_endpoint_store.h"
#include "platform/secret_store/in_memory_secret_store.h"

#include "tests/app/shared/net/support/app_log_capture.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/test_manager/answers_under_way.h"
#include "tests/support/test_manager/test_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace orbelan::net {
namespace {

using namespace std::chrono_literals;
using testmanager::TestManager;
using testmanager::Transport;
using R = GrpcInitErrorType;

// Answers from a table whose keys match exactly, case included, so a test has to script every
// spelling it dials. The two methods differ on an unknown host: resolve gives an empty list,
// lookUp gives an error as well.
class ScriptedResolver : public Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string host) override {
    auto found = answers.find(host);
    co_return found == answers.end() ? std::vector<std::string>{} : found->second;
  }
  kit::Task<Ipv4Lookup> lookUp(std::string host) override {
    // Counted before the table is searched, so failed lookups count too.
    // FailedAddressRotatesToTheNext reads this to prove that a second join asked nothing.
    ++lookUps[host];
    auto found = answers.find(host);
    if (found == answers.end()) {
      co_return Ipv4Lookup{{}, app::DnsLookupError{app::DnsLookupError::Kind::socket,
                                                   "Failed host lookup: Name or service not known", -2}};
    }
    co_return Ipv4Lookup{found->second, {}};
  }
  std::map<std::string, std::vector<std::string>> answers;
  std::map<std::string, int> lookUps;
};

// A coroutine of its own, with the verdict as a by-value parameter, so the coroutine frame holds a
// copy. Were the lambda in useVersionVerdict itself the coroutine, it would read its capture
// through the lambda object, which may be gone by then.
kit::Task<R> fixedVerdict(R verdict) { co_return verdict; }

// Turns the end of a task into something pumpUntil can poll: `out` stays empty until the value is
// there. The coroutine writes through the pointer, so `out` must outlive the returned task.
template <typename T>
kit::Task<void> into(kit::Task<T> task, std::optional<T>* out) {
  T value = co_await task;
  out->emplace(std::move(value));
}

class GrpcClientTest : public ::testing::Test {
 protected:
  GrpcClientTest() {
    store = std::make_shared<MemoryEndpointStore>();
    resolver = std::make_shared<ScriptedResolver>();
    GrpcClientServices services;
    services.channels = std::make_shared<GrpcChannelFactory>(TestManager::rootCertificates());
    services.resolver = resolver;
    services.store = store;
    client = std::make_unique<GrpcClient>(std::move(services));
  }

  ~GrpcClientTest() override {
    // A connection wait the client stopped waiting for still runs on its thread; its
    // answer and the coroutines holding it end on the loop while the client is there.
    QElapsedTimer guard;
    guard.start();
    // The 30 s of real time keep a wait that never ends from hanging the whole test run.
    while (connectionWaitsUnderWay() > 0 && guard.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
  }

  // Replaces the client but keeps resolver and store, so addresses and TLS choices learned before
  // stay known. The verdict matters only to joins that pass true as their second argument; `join`
  // passes false.
  void useVersionVerdict(R verdict) {
    GrpcClientServices services;
    services.channels = std::make_shared<GrpcChannelFactory>(TestManager::rootCertificates());
    services.resolver = resolver;
    services.store = store;
    services.checkVersion = [verdict] { return fixedVerdict(verdict); };
    client = std::make_unique<GrpcClient>(std::move(services));
  }

  std::unique_ptr<TestManager> startManager(Transport transport, std::vector<std::string> hosts = {"127.0.0.1"}) {
    testmanager::Options options;
    options.transport = transport;
    options.hosts = std::move(hosts);
    auto manager = std::make_unique<TestManager>(options);
    std::string error;
    // A failed start is recorded but does not stop the test, and the manager is returned all the
    // same. The caller owns it and has to keep it for as long as the client should reach it.
    EXPECT_TRUE(manager->start(&error)) << error;
    return manager;
  }

  // Processes real events (gRPC answers arrive from its threads); when nothing is
  // done for a while, moves virtual time on by `step`, up to `virtualLimit`.
  void pumpUntil(const std::function<bool()>& done, kit::Duration step = 1s, kit::Duration virtualLimit = 60s) {
    // Two limits apply. Virtual time stops at `end`, by default after 60 steps of 1 s; the loop
    // then still handles real events until `done` or until 60 s of real time have passed. Running
    // out is not reported here, so callers check their result.
    const kit::MonoTime end = loop.now() + virtualLimit;
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 60000) {
      QElapsedTimer quiet;
      quiet.start();
      // Each round gives real events 150 ms before virtual time moves, and up to 10 s while the
      // test manager still has an answer under way. Otherwise a virtual deadline could pass while
      // the real answer is on its way. The timer counts from the start of the round, not from the
      // last event.
      while (!done() && (quiet.elapsed() < 150 || (testmanager::answersUnderWay() && quiet.elapsed() < 10000))) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
      }
      if (!done() && loop.now() < end) {
        loop.advance(step);
      }
    }
  }

  template <typename T>
  std::optional<T> await(kit::Task<T> task) {
    std::optional<T> out;
    // Has to stay in a local variable, since it holds the running coroutine. Declared after `out`,
    // it is destroyed first, so a task given up on cannot write to a dead optional.
    auto runner = into(std::move(task), &out);
    pumpUntil([&] { return out.has_value(); });
    return out;
  }

  R join(const std::string& address) {
    auto result = await(client->initializeGrpcFromAddress(address, false));
    EXPECT_TRUE(result);
    // If the pump ran out, configureManager stands in for the missing result, so a comparison with
    // success or connectionError fails too.
    return result.value_or(R::configureManager);
  }

  bool logged(const std::string& part) const { return log.contains(part); }
  // "name" or "name/errorKind" of a governed event; the kind as the log writes it.
  int eventCount(const std::string& name) const {
    // Turns the camel-case kind into snake case: "connection.reconnect.failed/serviceUnavailable"
    // is counted as "connection.reconnect.failed errorKind=service_unavailable". A name without a
    // slash is counted as it stands.
    const auto slash = name.find('/');
    if (slash == std::string::npos) return log.eventCount(name);
    std::string kind;
    for (char c : name.substr(slash + 1)) {
      if (std::isupper(static_cast<unsigned char>(c))) {
        kind += '_';
        kind += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else {
        kind += c;
      }
    }
    return log.eventCount(name.substr(0, slash) + " errorKind=" + kind);
  }

  // The order of these members matters. They are destroyed from the bottom up, so the log capture,
  // which is built on `loop`, and the client both go while the loop still exists.
  testsupport::VirtualLoop loop;
  std::shared_ptr<MemoryEndpointStore> store;
  std::shared_ptr<ScriptedResolver> resolver;
  std::unique_ptr<GrpcClient> client;
  testsupport::AppLogCapture log{loop};
};

TEST_F(GrpcClientTest, TlsManagerIsDetectedCachedAndReused) {
  auto manager = startManager(Transport::tls);
  const std::string address = manager->address();
  EXPECT_EQ(join(address), R::success);
  EXPECT_TRUE(client->isConnected());
  EXPECT_TRUE(client->useTls().value());
  EXPECT_TRUE(logged("TLS connection successful"));
  EXPECT_FALSE(logged("Test plaintext manager ping"));
  EXPECT_EQ(store->getUseTls("127.0.0.1"), std::optional<bool>(true));
  EXPECT_EQ(log.eventCount("connection.init.succeeded managerSource=custom"), 1) << log.dump();

  // A fresh client (next start) takes the cached choice without a probe.
  log.clear();
  client->cancelReconnect("test");
  GrpcClientServices services;
  services.channels = std::make_shared<GrpcChannelFactory>(TestManager::rootCertificates());
  services.resolver = resolver;
  services.store = store;
  // Only the shared store links the two clients, so skipping the probe proves that the choice was
  // read from there.
  client = std::make_unique<GrpcClient>(std::move(services));
  EXPECT_EQ(join(address), R::success);
  EXPECT_TRUE(logged("cold connect: try cached useTls=true host=127.0.0.1"));
  EXPECT_FALSE(logged("Auto detecting TLS support"));
  EXPECT_EQ(manager->callCount("Ping"), 3u);  // probe + verify, then verify only
}

TEST_F(GrpcClientTest, PlaintextOnlyWhenTheServerDoesNotSpeakTls) {
  auto manager = startManager(Transport::plaintext);
  EXPECT_EQ(join(manager->address()), R::success);
  EXPECT_FALSE(client->useTls().value());
  EXPECT_TRUE(logged("plaintext connection successful, server has no TLS"));
  EXPECT_EQ(store->getUseTls("127.0.0.1"), std::optional<bool>(false));
}

TEST_F(GrpcClientTest, UntrustedCertificateFailsWithoutPlaintextAttempt) {
  auto manager = startManager(Transport::untrustedTls);
  EXPECT_EQ(join(manager->address()), R::connectionError);
  EXPECT_FALSE(client->isConnected());
  EXPECT_TRUE(logged("TLS certificate verification failed host=127.0.0.1"));
  EXPECT_FALSE(logged("Test plaintext manager ping"));
  // A refused certificate must leave no choice behind: a stored false would send the next join to
  // plaintext.
  EXPECT_FALSE(store->getUseTls("127.0.0.1").has_value());
  EXPECT_EQ(eventCount("connection.init.failed/unknown"), 2);
}

TEST_F(GrpcClientTest, HostKnownAsTlsIsNeverDowngraded) {
  auto manager = startManager(Transport::tls);
  EXPECT_EQ(join(manager->address()), R::success);
  // From here the stored true is the only sign that the host once spoke TLS. Both joins below
  // fail, and neither failure may erase or flip it.
  ASSERT_TRUE(manager->setTransport(Transport::plaintext));  // same port, now without TLS
  log.clear();
  EXPECT_EQ(join(manager->address()), R::connectionError);
  EXPECT_FALSE(logged("Test plaintext manager ping"));
  EXPECT_EQ(store->getUseTls("127.0.0.1"), std::optional<bool>(true));
  EXPECT_TRUE(client->useTls().value());

  ASSERT_TRUE(manager->setTransport(Transport::refuse));
  log.clear();
  EXPECT_EQ(join(manager->address()), R::connectionError);
  EXPECT_TRUE(logged("kind=refused"));
  EXPECT_EQ(store->getUseTls("127.0.0.1"), std::optional<bool>(true));
}

// The TLS choice as the application keeps it: in the key-value store.
class StoredTlsChoiceTest : public GrpcClientTest {
 protected:
  // The base constructor has already made a client on the in-memory store; this one replaces it.
  // Storage is opened first because the history store keeps its data there.
  StoredTlsChoiceTest() {
    QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    history = std::make_shared<HistoryEndpointStore>(std::make_shared<app::ConnectionHistoryManager>());
    client = makeClient();
  }
  ~StoredTlsChoiceTest() override {
    // The client uses the storage through `history`, so it has to go before the storage is closed.
    client.reset();
    app::AppStorage::close();
  }
  // Uses `history` in place of the base fixture's `store`, so tests of this class must read the
  // TLS choice from `history`.
  std::unique_ptr<GrpcClient> makeClient() {
    GrpcClientServices services;
    services.channels = std::make_shared<GrpcChannelFactory>(TestManager::rootCertificates());
    services.resolver = resolver;
    services.store = history;
    return std::make_unique<GrpcClient>(std::move(services));
  }
  QTemporaryDir dir;
  std::shared_ptr<HistoryEndpointStore> history;
};

// Another spelling of a host joined over TLS is still that host: it is never joined
// in plaintext, neither by the client that joined it nor by the next one.
TEST_F(StoredTlsChoiceTest, NoSpellingOfATlsHostIsJoinedInPlaintext) {
  auto manager = startManager(Transport::tls, {"127.0.0.1", "127.0.0.2"});
  const std::string port = std::to_string(manager->port());
  resolver->answers[TestManager::hostName()] = {"127.0.0.1"};
  ASSERT_EQ(join("127.0.0.2:" + port), R::success);
  ASSERT_EQ(join(TestManager::hostName() + ":" + port), R::success);
  ASSERT_TRUE(manager->setTransport(Transport::plaintext));

  // With freshClient the join is made by a new client that knows the host only from storage;
  // otherwise the current client, with whatever it holds in memory, is asked again.
  struct Spelling {
    std::string host;
    bool freshClient;
  };
  const std::vector<Spelling> spellings = {
      {"127.2", false},          {"127.0.2", false},         {"127.0.0.02", true},
      {"MANAGER.orbelan.TEST", false}, {"Manager.Orbelan.Test", true}, {"127.0.0.2", false},
  };
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.host);
    if (spelling.freshClient) {
      client->cancelReconnect("test");
      client = makeClient();
    }
    resolver->answers[spelling.host] = {spelling.host.starts_with("127") ? "127.0.0.2" : "127.0.0.1"};
    manager->clearCalls();
    log.clear();
    EXPECT_EQ(join(spelling.host + ":" + port), R::connectionError);
    EXPECT_FALSE(logged("Test plaintext manager ping")) << log.dump();
    // The handshake fails against the plaintext port before any call gets through. The calls of
    // earlier joins were cleared above, so zero speaks for this spelling alone.
    EXPECT_EQ(manager->callCount("Ping"), 0u);
    EXPECT_TRUE(client->useTls().value());
    EXPECT_EQ(history->getUseTls(spelling.host), std::optional<bool>(true));
  }
}

TEST_F(GrpcClientTest, FailureClassesFromRealFailures) {
  {
    auto refused = startManager(Transport::refuse);
    EXPECT_EQ(join(refused->address()), R::connectionError);
    EXPECT_TRUE(logged("kind=refused")) << log.dump();
  }
  log.clear();
  // The resolver knows nothing, so the channel dials the name itself. An .onion
  // name fails inside the resolver library without asking any server, so the
  // answer does not depend on the host's DNS.
  EXPECT_EQ(join("no-such-manager.onion:4443"), R::connectionError);
  EXPECT_TRUE(logged("kind=nameLookup")) << log.dump();
  EXPECT_TRUE(logged("dns resolve failed errorKind=dns_failure osErrno=-2"));
  log.clear();
  log.clear();
  {
    auto silent = startManager(Transport::blackhole);
    EXPECT_EQ(join(silent->address()), R::connectionError);
    EXPECT_TRUE(logged("kind=timeout")) << log.dump();
    // One join writes this event twice, as in UntrustedCertificateFailsWithoutPlaintextAttempt;
    // the log was cleared just before, so the refused join and the unknown name do not count.
    EXPECT_EQ(eventCount("connection.init.failed/timeout"), 2);
  }
}

TEST_F(GrpcClientTest, HostNameIsVerifiedWhileAnIpv4AddressIsDialled) {
  auto manager = startManager(Transport::tls);
  resolver->answers[TestManager::hostName()] = {"127.0.0.1"};
  const std::string address = TestManager::hostName() + ":" + std::to_string(manager->port());
  EXPECT_EQ(join(address), R::success);
  EXPECT_TRUE(logged("dial=127.0.0.1"));
  EXPECT_EQ(store->getManagerIps(TestManager::hostName()), std::vector<std::string>{"127.0.0.1"});
  // After adoption the list is forgotten; the next connect resolves afresh.
  EXPECT_EQ(client->managerDialAddress(), "");
}

TEST_F(GrpcClientTest, AReconnectDialsTheStoredAddressesWhenTheNameNoLongerResolves) {
  auto manager = startManager(Transport::tls);
  resolver->answers[TestManager::hostName()] = {"127.0.0.1"};
  ASSERT_EQ(join(TestManager::hostName() + ":" + std::to_string(manager->port())), R::success);
  // Now a lookup fails, and the address stored by the first join is the only one left to dial.
  resolver->answers.erase(TestManager::hostName());
  client->setConnected(false);
  log.clear();
  const auto reconnected = await(client->reconnect());
  ASSERT_TRUE(reconnected);
  // The outer optional says that the task ended, the inner one carries an error text. An empty
  // inner value means the reconnect succeeded.
  EXPECT_FALSE(reconnected->has_value()) << reconnected->value_or("");
  EXPECT_TRUE(logged("manager dial addresses from cache host=" + TestManager::hostName() + " count=1")) << log.dump();
  EXPECT_TRUE(client->isConnected());
}

TEST_F(GrpcClientTest, FailedAddressRotatesToTheNext) {
  auto manager = startManager(Transport::plaintext, {"127.0.0.2"});
  resolver->answers[TestManager::hostName()] = {"127.0.0.1", "127.0.0.2"};
  const std::string address = TestManager::hostName() + ":" + std::to_string(manager->port());
  EXPECT_EQ(join(address), R::connectionError);
  EXPECT_TRUE(logged("manager dial address rotated to 127.0.0.2 exhausted=false"));
  EXPECT_EQ(join(address), R::success);
  EXPECT_EQ(resolver->lookUps[TestManager::hostName()], 1);
  ASSERT_FALSE(manager->calls("Ping").empty());
  // rfind with position 0 is a prefix test: it gives 0 if the text starts with the address and
  // npos otherwise, so whatever follows the address is ignored.
  EXPECT_EQ(manager->calls("Ping").back().localAddress.rfind("127.0.0.2", 0), 0u) << manager->calls("Ping").back().localAddress;
}

TEST_F(GrpcClientTest, JoinCancelledWhileConnectingStopsBeforeThePing) {
  auto manager = startManager(Transport::plaintext);
  // A stored choice skips the TLS probe, so no probe ping can blur the count of zero below.
  store->setUseTls("127.0.0.1", false);
  std::optional<R> result;
  auto joining = into(client->initializeGrpcFromAddress(manager->address(), false), &result);
  client->cancelReconnect("logout");  // the join waits for its connection now
  pumpUntil([&] { return result.has_value(); });
  EXPECT_EQ(result, R::connectionError);
  EXPECT_TRUE(logged("gRPC init cancelled after getConnection generation=")) << log.dump();
  EXPECT_EQ(manager->callCount("Ping"), 0u);
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(eventCount("connection.init.failed/unknown"), 0) << "a cancelled join is not a failure";
}

TEST_F(GrpcClientTest, NewerJoinMakesTheOlderGiveUp) {
  auto slow = startManager(Transport::plaintext);
  auto fast = startManager(Transport::plaintext);
  // The choice is kept by host, not by port, so this one entry covers both managers.
  store->setUseTls("127.0.0.1", false);
  slow->on("Ping").reply(testmanager::Reply::delayed(400ms, testmanager::Reply::answer(manager::v25::client::Empty())));
  std::optional<R> older;
  auto first = into(client->initializeGrpcFromAddress(slow->address(), false), &older);
  // The older join must have its ping at the slow manager before the newer one starts, or it would
  // be cancelled at an earlier check and log another line. Its ping is answered after 400 ms, yet
  // it must report failure and leave the newer port in place.
  pumpUntil([&] { return slow->callCount("Ping") >= 1; });
  const R newer = join(fast->address());
  pumpUntil([&] { return older.has_value(); });
  EXPECT_EQ(newer, R::success);
  EXPECT_EQ(older, R::connectionError);
  EXPECT_EQ(client->grpcPort(), fast->port());
  EXPECT_TRUE(logged("gRPC init cancelled after ping generation="));
}

TEST_F(GrpcClientTest, ConcurrentCallersShareOneReconnect) {
  auto manager = startManager(Transport::plaintext);
  ASSERT_EQ(join(manager->address()), R::success);
  client->setConnected(false);
  log.clear();
  std::optional<bool> a, b, c;
  // All three calls start before the event loop runs again, so the second and third find the first
  // one's reconnect in progress: one event for the start, two for joining it.
  auto ta = into(client->ensureReady(), &a);
  auto tb = into(client->ensureReady(), &b);
  auto tc = into(client->ensureReady(), &c);
  pumpUntil([&] { return a && b && c; });
  EXPECT_EQ(a, true);
  EXPECT_EQ(b, true);
  EXPECT_EQ(c, true);
  EXPECT_EQ(eventCount("connection.reconnect.started"), 1);
  EXPECT_EQ(eventCount("connection.reconnect.joined"), 2);
  EXPECT_EQ(eventCount("connection.reconnect.succeeded"), 1);
}

TEST_F(GrpcClientTest, ReconnectToASilentManagerFailsWithinItsDeadline) {
  auto manager = startManager(Transport::plaintext);
  ASSERT_EQ(join(manager->address()), R::success);
  ASSERT_TRUE(manager->setTransport(Transport::blackhole));
  client->setConnected(false);
  log.clear();
  log.clear();
  const kit::MonoTime start = loop.now();
  auto ready = await(client->ensureReady());
  ASSERT_TRUE(ready);
  EXPECT_FALSE(*ready);
  // Measured in virtual time, which pumpUntil moves in 1 s steps. The bound lies well below the
  // pump's own 60 s, so a reconnect without a deadline fails the test instead of just looking
  // slow.
  EXPECT_LE(loop.now() - start, 31s);
  EXPECT_EQ(eventCount("connection.reconnect.failed/serviceUnavailable"), 1) << log.dump();
  EXPECT_TRUE(logged("kind=timeout")) << log.dump();
}

TEST_F(GrpcClientTest, InvalidationReleasesReconnectWaiters) {
  auto manager = startManager(Transport::plaintext);
  ASSERT_EQ(join(manager->address()), R::success);
  ASSERT_TRUE(manager->setTransport(Transport::blackhole));
  client->setConnected(false);
  std::optional<bool> starter, joiner;
  auto ts = into(client->ensureReady(), &starter);
  auto tj = into(client->ensureReady(), &joiner);
  QCoreApplication::processEvents();
  client->cancelReconnect("logout");
  client->invalidatePendingApiRequests("logout");
  // No events are processed between the invalidation and these checks, so both waiters must be
  // released within the calls themselves. Only the reconnect body may end later.
  EXPECT_EQ(starter, false);
  EXPECT_EQ(joiner, false);
  // The body ends as cancelled at its next check.
  pumpUntil([&] { return eventCount("connection.reconnect.cancelled") == 1; });
  EXPECT_EQ(eventCount("connection.reconnect.cancelled"), 1);
  EXPECT_EQ(eventCount("connection.reconnect.failed/serviceUnavailable"), 0);
}

TEST_F(GrpcClientTest, ReadinessWithoutEndpointRestoresTheLastAddress) {
  // Nothing has been joined or stored yet, so the client has no address to try and answers false.
  // Once lastConnection is set, the same call connects without a join.
  EXPECT_EQ(await(client->ensureReady()), false);
  EXPECT_EQ(eventCount("connection.endpoint.missing"), 1);
  auto manager = startManager(Transport::plaintext);
  store->lastConnection = manager->address();
  EXPECT_EQ(await(client->ensureReady()), true);
  auto reconnected = await(client->reconnect());
  ASSERT_TRUE(reconnected);
  EXPECT_FALSE(reconnected->has_value()) << **reconnected;
}

TEST_F(GrpcClientTest, AddressProblemsLeaveTheConnectionAlone) {
  auto manager = startManager(Transport::plaintext);
  ASSERT_EQ(join(manager->address()), R::success);
  EXPECT_EQ(join("bad_host.com"), R::invalidAddressFormat);
  EXPECT_EQ(join(""), R::addressEmpty);
  EXPECT_TRUE(client->isConnected());
  EXPECT_EQ(client->grpcPort(), manager->port());
}

TEST_F(GrpcClientTest, JsonErrorOverTlsCountsAsTls) {
  auto manager = startManager(Transport::tls);
  // Only the first ping, the TLS probe, gets the error. An error status that arrives over TLS
  // proves that the handshake worked, so the client goes on to its second ping, which is answered
  // normally.
  manager->on("Ping").once(testmanager::Reply::error(grpc::StatusCode::INTERNAL, "shared.server.busy"));
  EXPECT_EQ(join(manager->address()), R::success);
  EXPECT_TRUE(client->useTls().value());
  EXPECT_FALSE(logged("Test plaintext manager ping"));
}

TEST_F(GrpcClientTest, VersionVerdictDecidesTheJoin) {
  auto manager = startManager(Transport::plaintext);
  useVersionVerdict(R::forceUpdate);
  auto blocked = await(client->initializeGrpcFromAddress(manager->address(), true));
  EXPECT_EQ(blocked, R::forceUpdate);
  // A blocked join must leave no channel that later calls could use.
  EXPECT_EQ(client->channel(), nullptr);
  EXPECT_FALSE(client->isConnected());

  useVersionVerdict(R::compatible);
  EXPECT_EQ(await(client->initializeGrpcFromAddress(manager->address(), true)), R::success);
  EXPECT_TRUE(client->isConnected());
  useVersionVerdict(R::incompatible);
  // With false the verdict is not asked for; otherwise `incompatible` would have stopped this
  // join.
  EXPECT_EQ(await(client->initializeGrpcFromAddress(manager->address(), false)), R::success);  // not asked
}

}  // namespace
}  // namespace orbelan::net
