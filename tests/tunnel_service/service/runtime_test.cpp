// Start and stop order of the runtime and the wiring of its callbacks, with
// recording parts in place of the orchestrator and request handling.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/tunnel_service/ipc_server/ipc_test_client.h"
#include "tests/tunnel_service/ipc_server/log_collector.h"
#include "tests/tunnel_service/service/fake_host_platform.h"
#include "tunnel_service/ipc/reply_builders.h"
#include "tunnel_service/service/stand_in_runtime.h"
#include "tunnel_service/service/startup_checks.h"
#include "tunnel_service/service/tunnel_service_host.h"

namespace tunnelsvc {
namespace {

using namespace std::chrono_literals;

// Ordered record of what the parts did. Entries can come from threads other than the test's, such
// as requestStop after a client has gone, hence the lock. all() hands out a copy, so a test can
// search it while others still add.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(const std::string& e) {
    std::lock_guard lock(mutex);
    entries.push_back(e);
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// Journals the calls the runtime makes and does no tunnel work. It holds the journal by reference
// and writes to it even from its destructor, so the journal must outlive it: the host is local to
// a test, the journal a member of the fixture.
class RecordingOrchestrator final : public RuntimeOrchestrator {
 public:
  RecordingOrchestrator(Journal& journal, StateChangedCallback onState, bool startOk)
      : journal_(journal), onState_(std::move(onState)), startOk_(startOk) {}
  ~RecordingOrchestrator() override { journal_.add("orchestrator destroyed"); }
  void setShutdownCallback(std::function<void()> cb) override {
    journal_.add("orchestrator shutdown callback set");
    shutdown_ = std::move(cb);
  }
  bool start() override {
    journal_.add("orchestrator start");
    return startOk_;
  }
  void shutdown() override { journal_.add("orchestrator shutdown"); }
  void requestStop(const std::string& reason) override {
    journal_.add("requestStop " + reason);
    // Only the reason clientGone runs the shutdown callback, which is how the loss of the client
    // ends up setting the host's stop event. The null check covers a request made before the
    // callback is set.
    if (reason == "clientGone" && shutdown_) shutdown_();
  }
  void publish(const std::string& state, std::uint64_t gen) { onState_(state, gen, ""); }

 private:
  Journal& journal_;
  StateChangedCallback onState_;
  bool startOk_;
  std::function<void()> shutdown_;
};

// Gives each test a host with journaling parts, a fake platform and a socket in a temporary
// folder. The tests keep one order: makeHost, createStopEvent, startRuntime where needed, and
// stopRuntime after a start that succeeded.
class RuntimeTest : public ::testing::Test {
 protected:
  ServiceRuntimeParts parts(bool orchestratorStarts = true) {
    ServiceRuntimeParts p = standInRuntimeParts();
    p.chooseDnsBackend = [this](const LogSink&) { journal_.add("dns backend"); };
    p.removeStaleDnsRoutingRule = [this](const LogSink&) { journal_.add("stale dns rule"); };
    p.removeLeftoverNetworkState = [this](const LogSink&) { journal_.add("leftovers"); };
    // Runs during startRuntime, not here, so orchestratorStarts is captured by value. The host
    // owns the orchestrator; orchestrator_ is a plain pointer to it and dangles once stopRuntime
    // has destroyed it, while the copy in onState_ stays callable.
    p.makeOrchestrator = [this, orchestratorStarts](LogSink, StateChangedCallback onState) {
      journal_.add("orchestrator created");
      onState_ = onState;
      auto o = std::make_unique<RecordingOrchestrator>(journal_, onState, orchestratorStarts);
      orchestrator_ = o.get();
      return o;
    };
    p.makeRequestHandler = [this](RuntimeOrchestrator&, LogSink) -> IpcRequestHandler {
      journal_.add("handler created");
      return [](const Message&) { return makeOkResponse(); };
    };
    return p;
  }

  IpcServerOptions ipcOptions() {
    IpcServerOptions o;
    o.socketPath = dir_.file("svc.sock");
    // Lets root and the user running the tests connect, so the test machine needs no orbelan
    // group.
    o.allowPeer = [](const platform::PeerCredentials& p) { return p.uid == 0 || p.uid == ::getuid(); };
    return o;
  }

  std::unique_ptr<TunnelServiceHost> makeHost(bool orchestratorStarts = true) {
    fake_.services->dnsUnitState = "disabled";
    fake_.drivers = {{"eth0", "virtio_net", "50.0.0.0"}};
    fake_.restriction.removed = {"cap_sys_admin"};
    auto platform = fake_.make();
    auto services = platform.services;
    // Two of the fake's callbacks are replaced by ones that return the same fields but journal the
    // call first. The capability one no longer fills keptAsked.
    platform.listDrivers = [this] {
      journal_.add("driver check");
      return fake_.drivers;
    };
    platform.restrictCapabilities = [this](const std::vector<int>&) {
      journal_.add("capabilities");
      return fake_.restriction;
    };
    return std::make_unique<TunnelServiceHost>(platform, parts(orchestratorStarts),
                                               HostLogging{.sink = logs_.sink()}, ipcOptions());
  }

  testsupport::TempFolder dir_;
  testsupport::FakeHostPlatform fake_;
  testsupport::LogCollector logs_;
  Journal journal_;
  RecordingOrchestrator* orchestrator_ = nullptr;
  StateChangedCallback onState_;
};

TEST_F(RuntimeTest, StartsInOrderAndStopsThePipeServerBeforeTheOrchestrator) {
  auto host = makeHost();
  ASSERT_EQ(host->createStopEvent(), 0);
  ASSERT_TRUE(host->startRuntime());
  // Checks and clean-ups come before the orchestrator exists, and capabilities are restricted
  // before it is created. Its shutdown callback is set before it starts, and the handler, which
  // takes the orchestrator by reference, is made last.
  EXPECT_EQ(journal_.all(), (std::vector<std::string>{
                                "driver check", "dns backend", "stale dns rule", "leftovers", "capabilities",
                                "orchestrator created",
                                "orchestrator shutdown callback set", "orchestrator start", "handler created"}));
  EXPECT_EQ(fake_.services->calls.front(), "state systemd-resolved.service");  // first of all
  EXPECT_TRUE(logs_.contains(kDnsClientDisabledWarning));
  EXPECT_TRUE(logs_.contains(kVirtioOutdatedWarning));
  EXPECT_TRUE(logs_.contains("runtime started"));

  testsupport::IpcTestClient client(dir_.file("svc.sock"));
  ASSERT_TRUE(client.sendMessage(testsupport::makeMessage("getState")));
  ASSERT_TRUE(client.readMessage());

  // Drops the start entries, so the comparison below covers the stop alone.
  journal_.entries.clear();
  host->stopRuntime();
  // The pipe server went first: the client sees its end before the orchestrator stops.
  EXPECT_TRUE(client.waitClosed());
  EXPECT_EQ(journal_.all(), (std::vector<std::string>{"orchestrator shutdown", "orchestrator destroyed"}));
  auto lines = logs_.lines();
  EXPECT_EQ(lines.back(), "runtime stopped");
  EXPECT_FALSE(host->stopEventSet());  // a stop by the host is no client-gone
}

TEST_F(RuntimeTest, ClientGoneStopsTheTunnelAndSetsTheStopEvent) {
  auto host = makeHost();
  ASSERT_EQ(host->createStopEvent(), 0);
  ASSERT_TRUE(host->startRuntime());
  {
    // The reply is read before the scope closes the connection, so the server has known this
    // client by the time it goes.
    testsupport::IpcTestClient client(dir_.file("svc.sock"));
    ASSERT_TRUE(client.sendMessage(testsupport::makeMessage("getState")));
    ASSERT_TRUE(client.readMessage());
  }
  // The disconnect is noticed on another thread, so the test polls: up to 200 times 10 ms, about 2
  // seconds, leaving early once the event is set.
  for (int i = 0; i < 200 && !host->stopEventSet(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(host->stopEventSet());
  auto entries = journal_.all();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "requestStop clientGone"), entries.end());
  host->stopRuntime();
}

TEST_F(RuntimeTest, StateChangesReachTheClientWhileTheServerExistsAndAreDroppedAfter) {
  auto host = makeHost();
  ASSERT_EQ(host->createStopEvent(), 0);
  ASSERT_TRUE(host->startRuntime());
  testsupport::IpcTestClient client(dir_.file("svc.sock"));
  ASSERT_TRUE(client.sendMessage(testsupport::makeMessage("getState")));
  ASSERT_TRUE(client.readMessage());
  // orchestrator_ is still valid because the runtime is up. The round trip above made the server
  // take the client, so the event has a receiver.
  orchestrator_->publish("connecting", 5);
  auto event = client.readMessage();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, makeStateChangedEvent("connecting", 5, ""));

  // Publishing from another thread while the runtime stops must be safe.
  std::atomic<bool> done{false};
  // The thread owns a copy of the callback and does not touch orchestrator_, which stopRuntime
  // destroys. The pauses of 20 ms on either side of the stop let calls fall before, during and
  // after it.
  std::thread publisher([&, onState = onState_] {
    for (std::uint64_t g = 0; !done; ++g) onState("connected", g, "");
  });
  std::this_thread::sleep_for(20ms);
  host->stopRuntime();
  std::this_thread::sleep_for(20ms);
  done = true;
  publisher.join();
}

// A second instance beside a running one: it finds the endpoint taken before it
// touches anything (the running tunnel's DNS rule, its routes) and says why.
TEST_F(RuntimeTest, SecondInstanceChangesNothingAndSaysWhy) {
  auto host = makeHost();
  // Another server holds the endpoint.
  IpcServer rival([](const Message&) { return makeOkResponse(); }, nullptr, ipcOptions());
  ASSERT_TRUE(rival.start());
  ASSERT_EQ(host->createStopEvent(), 0);
  EXPECT_FALSE(host->startRuntime());
  // The empty journal and call list mean that the endpoint is checked ahead of even the resolver
  // state, the first step of a normal start.
  EXPECT_TRUE(journal_.all().empty());
  EXPECT_TRUE(fake_.services->calls.empty());
  EXPECT_EQ(host->startFailure(), "another tunnelsvc is already running on " + dir_.file("svc.sock"));
  EXPECT_FALSE(logs_.contains("runtime started"));

  // The rival still serves.
  testsupport::IpcTestClient client(dir_.file("svc.sock"));
  ASSERT_TRUE(client.sendMessage(testsupport::makeMessage("getState")));
  EXPECT_TRUE(client.readMessage());
}

TEST_F(RuntimeTest, OrchestratorThatCannotStartFailsTheStartBeforeThePipeServer) {
  auto host = makeHost(false);
  ASSERT_EQ(host->createStopEvent(), 0);
  EXPECT_FALSE(host->startRuntime());
  auto entries = journal_.all();
  // The handler is made after the orchestrator has started, so its absence shows that the start
  // ended there.
  EXPECT_EQ(std::find(entries.begin(), entries.end(), "handler created"), entries.end());
}

TEST_F(RuntimeTest, ConsoleSignalsThatStopTheService) {
  auto host = makeHost();
  ASSERT_EQ(host->createStopEvent(), 0);
  // A signal that is not handled returns false and leaves the stop event alone; SIGHUP returns
  // true and sets it. The runtime need not be started for this.
  EXPECT_FALSE(host->handleConsoleSignal(SIGUSR1));
  EXPECT_FALSE(host->handleConsoleSignal(SIGWINCH));
  EXPECT_FALSE(host->stopEventSet());
  EXPECT_TRUE(host->handleConsoleSignal(SIGHUP));
  EXPECT_TRUE(host->stopEventSet());
}

// Started through the socket unit: the host serves the socket it was passed,
// binds nothing of its own and leaves the socket file to the service manager.
TEST_F(RuntimeTest, ServesTheSocketPassedByTheServiceManager) {
  // The name differs from the svc.sock of ipcOptions(), so the test can tell the passed socket
  // from one the host would bind itself.
  const std::string path = dir_.file("activated.sock");
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  // release() gives the descriptor away, so listener will not close it under the host.
  fake_.passed = platform::PassedSocket{true, listener.release(), ""};

  auto host = makeHost();
  ASSERT_EQ(host->createStopEvent(), 0);
  ASSERT_TRUE(host->startRuntime()) << host->startFailure();
  EXPECT_TRUE(logs_.contains("serving the socket passed by the service manager " + path));
  EXPECT_FALSE(testsupport::IpcTestClient(dir_.file("svc.sock")).connected());  // nothing bound there
  {
    testsupport::IpcTestClient client(path);
    ASSERT_TRUE(client.sendMessage(testsupport::makeMessage("getState")));
    EXPECT_TRUE(client.readMessage());
  }
  host->stopRuntime();
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);  // still the manager's
}

TEST_F(RuntimeTest, APassedSocketThatCannotBeServedStopsTheStart) {
  // A Unix socket of the wrong type that never listens. The case below gets a dup, so the
  // descriptor handed to the host is separate from the one that datagram closes itself.
  platform::UniqueFd datagram(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  struct Case {
    const char* name;
    platform::PassedSocket passed;
    std::string failure;
  };
  std::vector<Case> cases = {
      {"bad values", {true, -1, "LISTEN_FDS=2: one socket expected"},
       "the socket passed by the service manager cannot be used: LISTEN_FDS=2: one socket expected"},
      {"not listening", {true, ::dup(datagram.get()), ""},
       "the socket passed by the service manager cannot be used: passed socket is not a listening Unix stream "
       "socket: Socket operation on non-socket"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.entries.clear();
    fake_.passed = c.passed;
    auto host = makeHost();
    ASSERT_EQ(host->createStopEvent(), 0);
    EXPECT_FALSE(host->startRuntime());
    EXPECT_EQ(host->startFailure(), c.failure);
    // Neither case reaches a start step or falls back to binding svc.sock: an unusable passed
    // socket ends the start.
    EXPECT_TRUE(journal_.all().empty());
    EXPECT_FALSE(testsupport::IpcTestClient(dir_.file("svc.sock")).connected());
  }
}

}  // namespace
}  // namespace tunnelsvc
