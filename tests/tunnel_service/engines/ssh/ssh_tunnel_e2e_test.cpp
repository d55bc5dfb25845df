// End to end: the engine in a client namespace, the test service node in a
// node namespace, joined by a veth pair.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "tests/support/netns.h"
#include "tests/support/root_guard.h"
#include "tests/tunnel_service/engines/ssh/service_node_process.h"
#include "tunnel_service/engines/ssh/ssh_tunnel_engine.h"

namespace tunnelsvc {
namespace {

using testsupport::ServiceNodeProcess;
using testsupport::TestNetns;

constexpr const char* kNodeIp = "10.99.0.1";
constexpr const char* kClientIp = "10.99.0.2";

// Gathers what the engine reports through its log sink and callbacks, and wakes the test when
// something changes. Nothing is cleared between sessions, so counts and failures add up over the
// whole test: after a restart or a second start the test must wait for a count of 2, not 1.
class EngineEvents {
 public:
  LogSink sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    };
  }
  // The callbacks capture this object, so it must outlive the engine. The fixture declares events_
  // before engine_ and also resets the engine first in TearDown.
  void attach(SshTunnelEngine& engine) {
    engine.setOnConnected([this] {
      std::lock_guard lock(mutex_);
      ++connected_;
      changed_.notify_all();
    });
    engine.setOnFailure([this](const std::string& reason) {
      std::lock_guard lock(mutex_);
      failures_.push_back(reason);
      changed_.notify_all();
    });
  }
  // The predicate is checked before the first wait, so a connection made before this call counts
  // as well.
  bool waitConnected(int count, int ms = 15000) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return connected_ >= count; });
  }
  // The first failure reported, or empty after the time-out.
  std::string waitFailure(int ms = 15000) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !failures_.empty(); });
    return failures_.empty() ? std::string() : failures_.front();
  }
  std::vector<std::string> failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }
  // Matches any part of a line, so a fixed beginning such as "handshake tcp=" is enough when the
  // rest of the line varies.
  bool logged(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::string log() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> failures_;
  int connected_ = 0;
};

// Gives each test a client and a node namespace joined by a veth pair, with the test thread inside
// the client one. The helpers depend on each other: makeEngine() comes first because startNode()
// asks the engine for its public key, and session() comes after startNode() because it reads the
// node's port and host key.
class SshTunnelEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves out the test body, but TearDown still runs; it only resets pointers,
    // which is harmless while they are null.
    if (!testsupport::haveRoot()) GTEST_SKIP() << "needs root (TUN devices and network namespaces); run as root";
    client_ = std::make_unique<TestNetns>("sshc");
    node_ = std::make_unique<TestNetns>("sshn");
    ASSERT_TRUE(client_->ok() && node_->ok());
    ASSERT_TRUE(testsupport::linkWithVeth(*client_, "vc0", std::string(kClientIp) + "/24", *node_, "vn0",
                                          std::string(kNodeIp) + "/24"));
    // The node is the client's gateway, so the client has a physical default path.
    ASSERT_EQ(client_->ip({"route", "add", "default", "via", kNodeIp}).exitCode, 0);
    // Taken after the veth pair and the default route are in place, so comparing with it after a
    // stop shows only what the engine left behind.
    before_ = client_->dumpAddressesAndRoutes();
    enter_ = std::make_unique<testsupport::ScopedNetnsEntry>(*client_);
    ASSERT_TRUE(enter_->ok());
  }

  // Undoes the set-up in reverse: the engine goes while its namespace and the node still exist,
  // and the thread leaves the client namespace before the namespaces themselves are released.
  void TearDown() override {
    engine_.reset();
    nodeProcess_.reset();
    enter_.reset();
    node_.reset();
    client_.reset();
  }

  // Attaches the events before handing the engine out, so no connection or failure can come before
  // the callbacks are set.
  SshTunnelEngine& makeEngine(SshTunnelEngine::System system = {}) {
    engine_ = std::make_unique<SshTunnelEngine>(events_.sink(), std::move(system));
    events_.attach(*engine_);
    return *engine_;
  }

  // `program`: the compiled node instead of the script.
  void startNode(const std::string& mode, const std::string& clientKey = {}, const std::string& program = {}) {
    ServiceNodeProcess::Options options;
    options.program = program;
    options.listen = kNodeIp;
    options.mode = mode;
    // With no key given, the node expects the engine's own key, so engine_ must already exist at
    // this point.
    options.clientKey = clientKey.empty() ? engine_->publicKey() : clientKey;
    options.tun = "ntun0";
    options.tunAddress = "10.77.0.1/24";
    nodeProcess_ = std::make_unique<ServiceNodeProcess>(*node_, options);
    ASSERT_TRUE(nodeProcess_->ready());
  }

  // Without a running node the port falls back to 2222 and the host key is empty, which is enough
  // for tests whose TCP connection never succeeds.
  SshSessionConfig session(const std::string& host = kNodeIp) const {
    SshSessionConfig s;
    s.host = host;
    s.port = std::uint16_t(nodeProcess_ ? nodeProcess_->port() : 2222);
    s.user = "yarv-client";
    s.hostKey = nodeProcess_ ? nodeProcess_->hostKey() : "";
    return s;
  }

  static NetworkSettings network(std::vector<NetworkRoute> extra = {}) {
    NetworkSettings n;
    n.clientIp = "10.77.0.2";
    n.serviceIp = "10.77.0.1";
    n.routes = {{"10.77.0.0", 24}};
    n.routes.insert(n.routes.end(), extra.begin(), extra.end());
    n.mtu = 1280;
    return n;
  }

  // Two requests go out 0.2 s apart. ping exits with 0 when at least one reply came back, so a
  // single lost packet does not fail the check.
  bool ping(const std::string& target = "10.77.0.1") {
    return client_->exec({"ping", "-c", "2", "-i", "0.2", "-W", "3", target}).exitCode == 0;
  }

  bool hasRoute(const std::string& text) {
    return client_->ip({"-4", "route", "show"}).output.find(text) != std::string::npos;
  }

  std::unique_ptr<TestNetns> client_;
  std::unique_ptr<TestNetns> node_;
  std::unique_ptr<testsupport::ScopedNetnsEntry> enter_;
  std::unique_ptr<ServiceNodeProcess> nodeProcess_;
  EngineEvents events_;
  std::unique_ptr<SshTunnelEngine> engine_;
  std::string before_;
};

TEST_F(SshTunnelEndToEnd, PingCrossesTheTunnelAndStopRestoresTheNamespace) {
  auto& engine = makeEngine();
  startNode("normal");
  ASSERT_TRUE(engine.start(session(), network(), "orbelan_client")) << events_.log();
  ASSERT_TRUE(events_.waitConnected(1)) << events_.log();
  EXPECT_TRUE(events_.logged("ssh engine: core state=connected"));
  EXPECT_TRUE(events_.logged("ssh engine: handshake tcp="));
  EXPECT_TRUE(ping()) << events_.log();
  EXPECT_GT(engine.rxBytes(), 0u);
  EXPECT_GT(engine.txBytes(), 0u);
  // Payload only: two echo requests of 84 bytes each at least.
  EXPECT_GE(engine.txBytes(), 168u);
  engine.stop();
  EXPECT_TRUE(events_.failures().empty()) << events_.log();
  // Compares the complete dumps, so a single leftover address or route in the client namespace
  // fails the test.
  EXPECT_EQ(client_->dumpAddressesAndRoutes(), before_);
  // Asking for a link that does not exist makes ip exit with an error, which shows that the
  // adapter itself is gone and not just its routes.
  EXPECT_NE(client_->ip({"link", "show", "orbelan_client"}).exitCode, 0);
  // The node must see the end of the channel, so a stop has to close the SSH channel and not
  // merely drop the connection.
  EXPECT_TRUE(nodeProcess_->waitForEvent("channel eof from client"));
}

// One way for the node to misbehave and what the engine must report for it. An empty nodeEvent
// means that no event is awaited from the node.
struct FailureCase {
  const char* mode;
  const char* failure;  // the reason passed on, or its start
  const char* nodeEvent;
};

// GoogleTest finds this by argument-dependent lookup and shows the mode in its messages; without
// it the parameter would be printed as raw bytes.
void PrintTo(const FailureCase& tc, std::ostream* os) { *os << tc.mode; }

class SshTunnelNodeFailures : public SshTunnelEndToEnd, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SshTunnelNodeFailures, MisbehaviourGivesItsFailure) {
  const auto& tc = GetParam();
  auto& engine = makeEngine();
  startNode(tc.mode);
  ASSERT_TRUE(engine.start(session(), network(), "orbelan_client"));
  // The wait must exceed the 10000 ms that the "silent" mode needs to run into the handshake
  // time-out, so 20000 ms leaves as much again as a margin.
  const std::string failure = events_.waitFailure(20000);
  // rfind with position 0 is a prefix test, so an expected text that ends in "code=" accepts
  // whatever code follows.
  EXPECT_EQ(failure.rfind(tc.failure, 0), 0u) << failure << "\n" << events_.log();
  if (*tc.nodeEvent) EXPECT_TRUE(nodeProcess_->waitForEvent(tc.nodeEvent)) << nodeProcess_->events();
  // Only the first failure of a session is passed on ("stopped" after it is not).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events_.failures().size(), 1u) << events_.log();
  engine.stop();
  EXPECT_EQ(client_->dumpAddressesAndRoutes(), before_);
}

// The first five rows fail while the connection is being set up, and their texts begin with "SSH";
// the other five begin with "ssh session". The frame lengths 0 and 2049 must give the same reason,
// one for too little and one for too much.
INSTANTIATE_TEST_SUITE_P(
    Node, SshTunnelNodeFailures,
    ::testing::Values(FailureCase{"wrong-host-key", "SSH host key verification failed", "host key mismatch"},
                      FailureCase{"refuse-key", "SSH authentication failed: code=", "authentication failed"},
                      FailureCase{"refuse-channel", "SSH TUN channel failed: code=", "TUN channel failed"},
                      FailureCase{"silent", "SSH handshake timed out after 10000ms", ""},
                      FailureCase{"bad-banner", "SSH handshake failed: code=", "bad banner"},
                      FailureCase{"eof", "ssh session eof", ""},
                      FailureCase{"frame-len-0", "ssh session invalid_frame_length", ""},
                      FailureCase{"frame-len-2049", "ssh session invalid_frame_length", ""},
                      FailureCase{"malformed", "ssh session invalid_packet", ""},
                      FailureCase{"channel-close", "ssh session read_failed", ""}),
    [](const auto& info) {
      // Test names may not contain a dash, so "frame-len-0" becomes "frame_len_0".
      std::string name = info.param.mode;
      for (auto& c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST_F(SshTunnelEndToEnd, NoNodeListeningFailsTheTcpConnection) {
  auto& engine = makeEngine();
  // No node was started, so session() uses port 2222. The node's address does exist, and its
  // kernel answers at once with a refusal instead of leaving the connect to time out.
  ASSERT_TRUE(engine.start(session(), network(), "orbelan_client"));
  EXPECT_EQ(events_.waitFailure(), "SSH TCP connection failed: ipv4 connect refused err=111");
  engine.stop();
}

TEST_F(SshTunnelEndToEnd, StopDuringConnectEndsQuietly) {
  auto& engine = makeEngine();
  // Nobody answers for this neighbour, so the connect hangs until stopped.
  ASSERT_TRUE(engine.start(session("10.99.0.77"), network(), "orbelan_client"));
  // Lets the core get into the connect; a stop that came earlier would not test the abort.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = std::chrono::steady_clock::now();
  engine.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
  // The aborted connect is still written to the log as a core failure, but it must not reach the
  // failure callback, because the stop was asked for. That is why the next check expects no
  // failures.
  EXPECT_TRUE(events_.logged("ssh engine: core failed error=SSH TCP connection failed: ipv4 connect aborted by stop"))
      << events_.log();
  EXPECT_TRUE(events_.failures().empty());
  EXPECT_EQ(client_->dumpAddressesAndRoutes(), before_);
}

TEST_F(SshTunnelEndToEnd, StopDuringTheHandshakeEndsAtOnce) {
  auto& engine = makeEngine();
  startNode("silent");
  ASSERT_TRUE(engine.start(session(), network(), "orbelan_client"));
  // The handshake has 10 s; stop well inside them.
  EXPECT_TRUE(nodeProcess_->waitForEvent("silent connection", 8000));
  // The clock starts once the node has seen the connection, so only the stop is measured. If
  // stop() waited for the handshake's own time-out instead of aborting it, the 1000 ms limit would
  // be missed by far.
  const auto before = std::chrono::steady_clock::now();
  engine.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  EXPECT_TRUE(events_.logged("ssh engine: core failed error=SSH handshake aborted by stop")) << events_.log();
  EXPECT_TRUE(events_.failures().empty());
}

TEST_F(SshTunnelEndToEnd, SessionRestartKeepsTheAdapterAndTheCounts) {
  auto& engine = makeEngine();
  startNode("normal");
  ASSERT_TRUE(engine.start(session(), network(), "orbelan_client"));
  ASSERT_TRUE(events_.waitConnected(1)) << events_.log();
  ASSERT_TRUE(ping());
  // The kernel gives a newly created device a new index, so equal indexes before and after the
  // restart show that the device was kept and not rebuilt.
  InterfaceIndex ifIndexBefore = 0, ifIndexAfter = 0;
  ASSERT_TRUE(engine.tunnelInterfaceIndex(&ifIndexBefore));
  // The ping above has already made this count greater than zero, so a restart that set it back
  // would be noticed by the comparisons below.
  const auto txBefore = engine.txBytes();
  ASSERT_TRUE(engine.restartSession(session()));
  ASSERT_TRUE(events_.waitConnected(2)) << events_.log();
  ASSERT_TRUE(engine.tunnelInterfaceIndex(&ifIndexAfter));
  EXPECT_EQ(ifIndexAfter, ifIndexBefore);
  EXPECT_TRUE(ping()) << events_.log();
  EXPECT_GT(engine.txBytes(), txBefore);
  EXPECT_TRUE(events_.failures().empty()) << events_.log();
  engine.shutdown();
  const auto totals = engine.txBytes();
  EXPECT_GT(totals, txBefore);  // engine totals survive the shutdown
  // The restart kept the adapter and its routes, so this also shows that shutdown() removes what a
  // session restart leaves in place.
  EXPECT_EQ(client_->dumpAddressesAndRoutes(), before_);
}

// An echo server behind the node's TUN device: one connection, every byte back.
// It makes the file named by its argument once it listens.
constexpr const char* kEchoServer = R"(
import socket
import sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("10.77.0.1", 5201))
s.listen(1)
open(sys.argv[1], "w").close()
s.settimeout(30)
c, _ = s.accept()
c.settimeout(30)
while True:
    d = c.recv(262144)
    if not d:
        break
    c.sendall(d)
c.shutdown(socket.SHUT_WR)
c.close()
)";

// What came back through the tunnel from the echo server, and how the transfer
// went when it did not all come back.
struct Echo {
  std::vector<std::uint8_t> back;
  std::string story;
};

// Sends `data` through the tunnel to the echo server once `listening` holds (the
// server's start takes seconds on a loaded machine) and returns what came back.
Echo echoThroughTunnel(const std::vector<std::uint8_t>& data, const std::function<bool()>& listening) {
  Echo echo;
  // Blocks until the server is ready or has ended. The server accepts a single connection, so
  // trying to connect as a probe would use it up.
  if (!listening()) {
    echo.story = "the echo server never listened";
    return echo;
  }
  const auto started = std::chrono::steady_clock::now();
  const auto sinceStart = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5201);
  inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    echo.story = std::string("no connection to the listening echo server: ") + std::strerror(errno);
    close(fd);
    return echo;
  }
  echo.story = "connected in " + std::to_string(sinceStart()) + " ms once the server listened";
  // If the tunnel stalls, a blocked send or recv gives up after 30 s with an error, and that error
  // ends up in the story instead of the test hanging.
  timeval limit{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::size_t sent = 0;
  int sendError = 0;
  // Writing needs its own thread because the server sends back while it still receives. If one
  // thread wrote everything before reading, the buffers of both directions would fill up and both
  // ends would block.
  std::thread writer([&] {
    // When each send takes its whole chunk, the sizes begin with 1, 7920 and 126400: after 7921
    // bytes, 7921 * 7919 = 62726399, whose remainder by 200000 is 126399, plus 1. The last chunk
    // is cut to what is left.
    while (sent < data.size()) {
      // Writes of all sizes, so the kernel hands packets large and small.
      const std::size_t chunk = std::min<std::size_t>(data.size() - sent, 1 + (sent * 7919) % 200000);
      // MSG_NOSIGNAL turns a broken connection into an EPIPE error; otherwise SIGPIPE would end
      // the whole test program. The call may take less than the chunk, so only the returned count
      // is added.
      const ssize_t n = send(fd, data.data() + sent, chunk, MSG_NOSIGNAL);
      if (n <= 0) {
        sendError = n < 0 ? errno : 0;
        break;
      }
      sent += std::size_t(n);
    }
    // Closes the sending half only. The server then reads the end of the data, leaves its loop and
    // closes its side, which ends the receive loop below. Without this, both ends would wait for
    // more until their time-outs.
    shutdown(fd, SHUT_WR);
  });
  std::vector<std::uint8_t> buffer(1 << 16);
  // Stays 0 on an orderly end, so the story can tell "(end)" from an error such as a time-out.
  int recvError = 0;
  for (;;) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      recvError = n < 0 ? errno : 0;
      break;
    }
    echo.back.insert(echo.back.end(), buffer.begin(), buffer.begin() + n);
  }
  // The thread writes sent and sendError without a lock, so they may be read only after the join;
  // the socket too must stay open until the writer has finished with it.
  writer.join();
  close(fd);
  echo.story += "; sent " + std::to_string(sent) + " bytes" +
                (sendError != 0 ? std::string(" (") + std::strerror(sendError) + ")" : std::string()) + ", got " +
                std::to_string(echo.back.size()) + " back" +
                (recvError != 0 ? std::string(" (") + std::strerror(recvError) + ")" : std::string(" (end)")) +
                " at " + std::to_string(sinceStart()) + " ms";
  return echo;
}

// Bulk TCP both ways at once, with and without the TUN offloads: every byte
// arrives in order, and none is lost in the outbound queue.
TEST_F(SshTunnelEndToEnd, TcpTransferBothWaysArrivesIntact) {
  struct Case {
    const char* name;
    platform::LinuxTunOffloads offloads;
  };
  for (const Case& tc : {Case{"offloads", {true, true}}, Case{"plain", {false, false}}}) {
    SCOPED_TRACE(tc.name);
    SshTunnelEngine::System system;
    system.tunLoader = platform::linuxTunDriverLoader(tc.offloads);
    auto& engine = makeEngine(std::move(system));
    startNode("normal");
    ASSERT_TRUE(engine.start(session(), network(), "orbelan_client")) << events_.log();
    ASSERT_TRUE(events_.waitConnected(1)) << events_.log();

    // 6 << 20 is 6291456 bytes, sent once in each direction.
    std::vector<std::uint8_t> data(6 << 20);
    // The fixed seed gives both cases the same data, and every run as well.
    std::mt19937 random(42);
    for (auto& b : data) b = std::uint8_t(random());
    // Network namespaces do not separate the file system, so a file can carry the ready signal
    // from the server in the node namespace to this thread.
    const std::string readyFile = testsupport::uniqueName("/tmp/orbelan-echo-ready-", 60);
    testsupport::CommandResult served;
    std::atomic<bool> serverEnded{false};
    // exec() returns only when the server ends, so it runs beside the transfer. Its result is read
    // only after the join.
    std::thread server([&] {
      served = node_->exec({"python3", "-c", kEchoServer, readyFile});
      serverEnded = true;
    });
    const Echo echo = echoThroughTunnel(data, [&] {
      // serverEnded ends the wait when Python quits before it listens, for example because the
      // bind failed. The file is then checked once more: if it exists the server did listen,
      // otherwise the transfer is given up.
      while (!serverEnded && ::access(readyFile.c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return ::access(readyFile.c_str(), F_OK) == 0;
    });
    // The server's own 30 s limits on accept and recv bound this join, even when no client ever
    // connected.
    server.join();
    ::unlink(readyFile.c_str());
    const auto& back = echo.back;
    EXPECT_EQ(back.size(), data.size()) << echo.story << "; echo server exit " << served.exitCode << ": "
                                        << served.output << "\n" << events_.log();
    EXPECT_TRUE(back == data) << "echoed bytes differ";
    EXPECT_EQ(engine.outboundQueueDrops(), 0u);
    // The counts include packet headers as well as the data, so they may be larger than the data
    // but not smaller.
    EXPECT_GE(engine.txBytes(), data.size());
    EXPECT_GE(engine.rxBytes(), data.size());
    engine.stop();
    EXPECT_TRUE(events_.failures().empty()) << events_.log();
    // Engine and node must be gone before the next case. makeEngine() and startNode() build the
    // new object before the assignment destroys the old one, so two nodes would otherwise want
    // ntun0 at the same time.
    engine_.reset();
    nodeProcess_.reset();
  }
}

#ifdef ORBELAN_SSH_FAST_TEST_NODE
// The compiled node, which the benchmarks connect to again and again, serves a
// client that comes back at once after a stop.
TEST_F(SshTunnelEndToEnd, TheCompiledNodeTakesAClientBackRightAfterItsStop) {
  auto& engine = makeEngine();
  // The empty key selects the engine's own public key, as in the tests that run the script.
  startNode("normal", {}, ORBELAN_SSH_FAST_TEST_NODE);
  ASSERT_TRUE(engine.start(session(), network(), "orbelan_client")) << events_.log();
  ASSERT_TRUE(events_.waitConnected(1)) << events_.log();
  ASSERT_TRUE(ping()) << events_.log();
  engine.stop();

  // The node still expects the key it was given at its start, so this connection also relies on
  // the engine keeping its key across stop().
  ASSERT_TRUE(engine.start(session(), network(), "orbelan_client")) << events_.log();
  ASSERT_TRUE(events_.waitConnected(2)) << events_.log();
  EXPECT_TRUE(events_.failures().empty()) << events_.log();
  EXPECT_TRUE(ping()) << events_.log();
  engine.stop();
  EXPECT_EQ(client_->dumpAddressesAndRoutes(), before_);
}
#endif

TEST_F(SshTunnelEndToEnd, NetworkReapplyKeepsTheBypassRoutes) {
  auto& engine = makeEngine();
  startNode("normal");
  // The tunnel routes capture the node's own subnet: endpoint and manager need bypasses.
  auto s = session();
  s.managerIps = {"10.99.0.50"};
  ASSERT_TRUE(engine.start(s, network({{"10.99.0.0", 24}}), "orbelan_client")) << events_.log();
  ASSERT_TRUE(events_.waitConnected(1)) << events_.log();
  EXPECT_TRUE(hasRoute("10.99.0.1 via 10.99.0.1 dev vc0") || hasRoute("10.99.0.1 dev vc0"))
      << client_->ip({"-4", "route", "show"}).output;
  EXPECT_TRUE(hasRoute("10.99.0.50 "));
  ASSERT_TRUE(ping());

  auto changed = network({{"10.99.0.0", 24}, {"10.88.0.0", 16}});
  ASSERT_TRUE(engine.reapplyNetwork(s, changed)) << events_.log();
  EXPECT_TRUE(hasRoute("10.88.0.0/16"));
  // The node and the manager are still inside a captured route after the change, so losing their
  // host routes here would cut off the running session.
  EXPECT_TRUE(hasRoute("10.99.0.1 "));
  EXPECT_TRUE(hasRoute("10.99.0.50 "));
  EXPECT_TRUE(ping()) << events_.log();

  // A new manager list on the running tunnel gets its bypass at once.
  s.managerIps = {"10.99.0.51"};
  EXPECT_TRUE(engine.updateManagerIps(s));
  EXPECT_TRUE(hasRoute("10.99.0.51 "));
  EXPECT_TRUE(events_.failures().empty()) << events_.log();
  engine.stop();
  EXPECT_EQ(client_->dumpAddressesAndRoutes(), before_);
}

TEST_F(SshTunnelEndToEnd, ConfiguredOpenSshKeyAuthenticates) {
  // An OpenSSH-format Ed25519 key as the configuration would carry it.
  auto generated = testsupport::runCommand(
      {"/usr/bin/python3", "-c",
       "from cryptography.hazmat.primitives.asymmetric import ed25519\n"
       "from cryptography.hazmat.primitives import serialization as s\n"
       "k = ed25519.Ed25519PrivateKey.generate()\n"
       "print(k.public_key().public_bytes(s.Encoding.OpenSSH, s.PublicFormat.OpenSSH).decode())\n"
       "print(k.private_bytes(s.Encoding.PEM, s.PrivateFormat.OpenSSH, s.NoEncryption()).decode())\n"});
  ASSERT_EQ(generated.exitCode, 0) << generated.output;
  // The script prints the public key as its first line and the private key after it.
  const auto firstLine = generated.output.find('\n');
  const std::string publicKey = generated.output.substr(0, firstLine);
  // The blank lines and the indent are deliberate: a configured key must be accepted with white
  // space around it.
  const std::string privateKey = "\n  " + generated.output.substr(firstLine + 1) + "\n\n";
  auto& engine = makeEngine();
  // The node expects the generated key and not the engine's own, so being connected shows that the
  // configured private key was used.
  startNode("normal", publicKey);
  auto s = session();
  s.privateKey = SecretText(privateKey);
  ASSERT_TRUE(engine.start(s, network(), "orbelan_client")) << events_.log();
  ASSERT_TRUE(events_.waitConnected(1)) << events_.log() << nodeProcess_->events();
  EXPECT_TRUE(ping());
  engine.stop();
}

TEST_F(SshTunnelEndToEnd, HostNameEndpointIsResolvedAndBypassed) {
  SshTunnelEngine::System system;
  // Stands in for name resolution, so no DNS is needed; any other name has no addresses.
  system.resolveHost = [](const std::string& host) {
    return host == "node.test" ? std::vector<std::string>{kNodeIp} : std::vector<std::string>{};
  };
  auto& engine = makeEngine(std::move(system));
  startNode("normal");
  // The extra route covers the node's address but says nothing about its name, so the engine must
  // resolve the name before it can tell that a bypass is needed.
  ASSERT_TRUE(engine.start(session("node.test"), network({{"10.99.0.0", 24}}), "orbelan_client")) << events_.log();
  ASSERT_TRUE(events_.waitConnected(1)) << events_.log();
  EXPECT_TRUE(events_.logged("ssh engine: endpoint=10.99.0.1 captured by tunnel routes, bypass installed"));
  EXPECT_TRUE(ping()) << events_.log();
  engine.stop();
  EXPECT_EQ(client_->dumpAddressesAndRoutes(), before_);
}

}  // namespace
}  // namespace tunnelsvc
