// The node latency prober on virtual time through the scripted UDP seam and a
// scripted TCP probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <QStandardPaths>

#include "app/shared/common/logging/log_tags.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/modules/connection/probe/node_latency_prober.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/probe/fake_datagram_transport.h"

namespace {

using namespace std::chrono_literals;
using connection::NodeLatencyBypass;
using connection::NodeLatencyProber;
using connection::NodeLatencyRound;
using connection::NodeLatencyTarget;
using connection::NodeProbeProtocol;
using connection::SshBannerFailure;
using connection::SshBannerOptions;
using connection::SshBannerResult;
using Keys = std::set<std::string>;

// `key` is what the result sets and the latency map hold. `node` groups targets: in a pooled
// round, UDP ports with the same `node` are reported together in one slice.
NodeLatencyTarget udp(const std::string& key, const std::string& host, const std::string& node, int port = 7000) {
  return {key, QString::fromStdString(host), port, NodeProbeProtocol::udp, node};
}
NodeLatencyTarget tcp(const std::string& key, const std::string& host, const std::string& node, int port = 22) {
  return {key, QString::fromStdString(host), port, NodeProbeProtocol::tcp, node};
}

// A TCP probe whose answer and duration the test sets per port; records launches.
struct FakeTcp {
  // `at` is virtual time, so tests can compare the spacing of launches exactly instead of within a
  // tolerance.
  struct Call {
    QHostAddress address;
    int port;
    SshBannerOptions options;
    kit::MonoTime at;
  };
  std::vector<Call> calls;
  int inFlight = 0;
  int maxInFlight = 0;
  kit::Duration duration = 50ms;            // time until the answer
  bool untilLimit = false;                  // answer only when the time limit runs out
  // The reported 30 ms is deliberately unlike the 50 ms the answer takes, so a latency of 30 in a
  // round shows that the prober passes on the probe's own figure and does not time the call
  // itself.
  SshBannerResult answer{30, std::nullopt};

  // The arguments are copied into the coroutine frame, so they outlive the lambda that made the
  // call, and a later change to `answer` or `duration` affects only later launches. `self` is a
  // plain pointer: the FakeTcp must outlive each task it hands out.
  static kit::Task<SshBannerResult> respond(FakeTcp* self, kit::Duration wait, SshBannerResult result) {
    auto delay = kit::processClock().delay(wait);
    co_await delay;
    --self->inFlight;
    co_return result;
  }
  NodeLatencyProber::TcpProbe probe() {
    // This lambda is not a coroutine itself. It records the call and counts it as in flight at the
    // moment of the call, then returns the task that counts it down after the wait.
    return [this](QHostAddress address, int port, SshBannerOptions options) {
      calls.push_back({address, port, options, kit::processClock().now()});
      maxInFlight = std::max(maxInFlight, ++inFlight);
      // The wait equals the limit the prober passed in, so such a probe holds its slot for as long
      // as it is allowed to and then ends without a latency, as a local failure.
      if (untilLimit) return respond(this, options.timeout, SshBannerResult{std::nullopt, SshBannerFailure::local});
      return respond(this, duration, answer);
    };
  }
};

class NodeLatencyProberTest : public ::testing::Test {
 protected:
  NodeLatencyProber makeProber() {
    // The lister reads `interfaces` at each call, not when the prober is built, so a test can
    // change the adapters between rounds of the same prober. The error text is set only when the
    // listing is missing.
    return NodeLatencyProber(net, tcpFake.probe(), [this](std::string* error) -> std::optional<std::vector<platform::InterfaceAddresses>> {
      if (!interfaces) *error = "listing failed";
      return interfaces;
    },
                             [this](app::LogLevel level, const std::string& tag, const std::string& message) {
                               // An empty tag leaves no brackets: "WARNING node latency ..."
                               // against "INFO [nodeLatency] node latency ...". Tests search for
                               // these whole lines.
                               logs.push_back(app::logLevelLabel(level).toStdString() + (tag.empty() ? "" : " [" + tag + "]") + " " + message);
                             });
  }
  // Echoes every datagram sent so far that has not been echoed yet.
  void echoAll() {
    while (echoed < net.sent.size()) {
      net.echo(echoed++);
      loop.drain();
    }
  }
  // A resend carries the sequence of the first packet, so only the first insert of a sequence
  // succeeds and only that time is kept. Thirty silent targets make 60 sends but give 30 times, in
  // order of sending.
  std::vector<kit::MonoTime> firstSendPerSequence() const {
    std::vector<kit::MonoTime> times;
    std::set<std::uint64_t> seen;
    for (const auto& s : net.sent)
      if (seen.insert(s.sequence()).second) times.push_back(s.at);
    return times;
  }

  // Members are destroyed in reverse order, so the virtual loop, declared first, outlives the
  // transport and the TCP fake.
  testsupport::VirtualLoop loop;
  testsupport::FakeDatagramTransport net;
  FakeTcp tcpFake;
  // A missing value means that the listing failed; an empty vector means that it worked and found
  // no adapter. The number 2 is the index that a bound UDP socket is checked against.
  std::optional<std::vector<platform::InterfaceAddresses>> interfaces =
      std::vector<platform::InterfaceAddresses>{{"eth0", 2, {"192.168.1.20"}}};
  std::vector<std::string> logs;
  std::size_t echoed = 0;
};

// A part with a leading zero is read as decimal, not octal: "010" gives 10. A part may have three
// digits at most, so "0010" is rejected although its value would fit. Spaces around the whole
// address are dropped, while signs, hex and short forms such as "127.1" are refused.
TEST(NodeLatencyProberStatic, StrictDottedDecimal) {
  struct Case {
    const char* text;
    const char* parsed;  // nullptr: rejected
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"}, {" 10.0.0.1 ", "10.0.0.1"}, {"010.0.0.1", "10.0.0.1"}, {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"}, {"256.0.0.1", nullptr}, {"0x7f.0.0.1", nullptr},
      {"127.1", nullptr}, {"1.2.3.4.5", nullptr}, {"1..2.3", nullptr}, {"node.example", nullptr},
      {"::1", nullptr}, {"0010.0.0.1", nullptr}, {"+1.2.3.4", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = NodeLatencyProber::parseNumericIpv4(QString::fromUtf8(c.text));
    if (c.parsed == nullptr) {
      EXPECT_FALSE(parsed) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->toString().toStdString(), c.parsed) << c.text;
    }
  }
  // The expected values fit 500 ms divided by the number of targets, capped at 20 ms. For 200
  // targets that gives 2.5 ms; 25 is the count where both rules meet; for 3 or 10 the cap applies.
  EXPECT_EQ(NodeLatencyProber::stagger(10), 20000us);
  EXPECT_EQ(NodeLatencyProber::stagger(25), 20000us);
  EXPECT_EQ(NodeLatencyProber::stagger(200), 2500us);
  EXPECT_EQ(NodeLatencyProber::stagger(3), 20000us);
}

// Each target fails for a different reason: a host name instead of a numeric address, port 0, and
// a protocol that cannot be probed. With nothing left to probe, the keys appear only in the final
// result and no socket is opened.
TEST_F(NodeLatencyProberTest, OnlyUnsupportedTargetsEndAtOnceWithoutPartials) {
  auto prober = makeProber();
  int partials = 0;
  auto round = loop.run(prober.probePooled(
      {udp("a", "node.example", "n1"), udp("b", "10.0.0.1", "n2", 0), {"c", "10.0.0.2", 22, NodeProbeProtocol::unsupported, "n3"}},
      std::nullopt, [&](const NodeLatencyRound&) { ++partials; }));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->unsupported, (Keys{"a", "b", "c"}));
  EXPECT_TRUE(round->probed.empty());
  EXPECT_EQ(partials, 0);
  EXPECT_TRUE(net.sockets.empty());
}

// The targets make one unsupported slice, one UDP group with two ports and one TCP group. Node n1
// is in both pools, so it is reported twice, once by each.
TEST_F(NodeLatencyProberTest, PartialsComeUnsupportedFirstThenOnePerNodePerPool) {
  auto prober = makeProber();
  std::vector<NodeLatencyRound> partials;
  auto task = prober.probePooled({udp("bad", "x.example", "n0"), udp("n1:7000", "10.0.0.1", "n1", 7000),
                                  udp("n1:7001", "10.0.0.1", "n1", 7001), tcp("n1:22", "10.0.0.1", "n1")},
                                 std::nullopt, [&](const NodeLatencyRound& r) { partials.push_back(r); });
  // Draining runs what is ready without moving the virtual clock, so the unsupported slice must
  // come before any probe can have answered.
  loop.drain();
  ASSERT_EQ(partials.size(), 1u);
  EXPECT_EQ(partials[0].unsupported, Keys{"bad"});
  EXPECT_TRUE(partials[0].probed.empty());
  loop.advance(5ms);
  net.echo(0);  // port 7000 answers; 7001 is still open
  loop.drain();
  EXPECT_EQ(partials.size(), 1u) << "a node's slice waits for all its ports";
  auto round = loop.run(std::move(task));
  ASSERT_TRUE(round);
  ASSERT_EQ(partials.size(), 3u);
  // The TCP pool's slice (answer after 50 ms) comes before the UDP group's (settled at 1.5 s).
  EXPECT_EQ(partials[1].latencies, (std::map<std::string, int>{{"n1:22", 30}}));
  // A partial holds just its own group, not the sum so far: the TCP key and the unsupported key
  // are absent here. The latency is 5 because the echo came after a 5 ms advance, and port 7001 is
  // in `probed` without one.
  EXPECT_EQ(partials[2].latencies, (std::map<std::string, int>{{"n1:7000", 5}}));
  EXPECT_EQ(partials[2].probed, (Keys{"n1:7000", "n1:7001"}));
  EXPECT_TRUE(partials[2].unsupported.empty());
  EXPECT_EQ(round->latencies.size(), 2u);
  EXPECT_EQ(round->probed, (Keys{"n1:22", "n1:7000", "n1:7001"}));
  EXPECT_EQ(round->unsupported, Keys{"bad"});
  EXPECT_EQ(net.openCount(), 0);
}

TEST_F(NodeLatencyProberTest, ThirtyUdpGroupsSixteenInFlightTwentyMillisecondsApart) {
  auto prober = makeProber();
  std::vector<NodeLatencyTarget> targets;
  for (int i = 0; i < 30; ++i) targets.push_back(udp("n" + std::to_string(i), "10.0.1." + std::to_string(i + 1), "n" + std::to_string(i)));
  const auto began = loop.now();
  auto round = loop.run(prober.probePooled(targets, std::nullopt, nullptr));
  ASSERT_TRUE(round);
  const auto firsts = firstSendPerSequence();
  ASSERT_EQ(firsts.size(), 30u);
  // Group i starts at 20 * i ms, so the sixteenth starts at 300 ms, long before the first slot
  // becomes free.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(firsts[i] - began, kit::Duration{20 * i}) << i;
  EXPECT_EQ(firsts[16] - began, 1500ms) << "the 17th waits for the first group to settle";
  EXPECT_EQ(round->probed.size(), 30u);
  EXPECT_TRUE(round->latencies.empty());
  // Each silent target got its first packet and one resend 1 s later.
  EXPECT_EQ(net.sent.size(), 60u);
}

// With 100 ms per answer, the first worker is done just when the sixth launches: starts fall at 0,
// 20, 40, 60, 80 and 100 ms, and the seventh also at 100 ms. The count in flight still must not
// pass six.
TEST_F(NodeLatencyProberTest, SevenTcpGroupsOnSixWorkers) {
  auto prober = makeProber();
  std::vector<NodeLatencyTarget> targets;
  for (int i = 0; i < 7; ++i) targets.push_back(tcp("t" + std::to_string(i), "10.0.2." + std::to_string(i + 1), "t" + std::to_string(i)));
  tcpFake.duration = 100ms;
  const auto began = loop.now();
  std::vector<std::string> order;
  auto round = loop.run(prober.probePooled(targets, std::nullopt, [&](const NodeLatencyRound& r) {
    // Each node has a single TCP target that answers, so a slice has exactly one latency and
    // `begin()` is valid.
    order.push_back(r.latencies.begin()->first);
  }));
  ASSERT_TRUE(round);
  ASSERT_EQ(tcpFake.calls.size(), 7u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tcpFake.calls[i].at - began, kit::Duration{20 * i}) << i;
  EXPECT_EQ(tcpFake.calls[6].at - began, 100ms) << "taken by the worker that finished first";
  EXPECT_EQ(tcpFake.maxInFlight, 6);
  EXPECT_EQ(order.size(), 7u);
  EXPECT_EQ(round->latencies.size(), 7u);
  EXPECT_FALSE(tcpFake.calls[0].options.cancelled.canCancel()) << "a custom TCP probe gets no stop signal";
  EXPECT_EQ(tcpFake.calls[0].options.timeout, 1500ms);
}

// All targets share one node, so the limit of 48 counts targets and not nodes. A hundred targets
// are spaced 5 ms apart, which puts the 48th launch at 235 ms. Since no probe ends before the
// window does, no slot is free when launching stops, and the other 52 are reported as inconclusive
// without a call.
TEST_F(NodeLatencyProberTest, RoundWithHundredTcpTargetsKeepsFortyEightInFlightAndStopsLaunchingAfterOneSecond) {
  auto prober = makeProber();
  std::vector<NodeLatencyTarget> targets;
  for (int i = 0; i < 100; ++i) targets.push_back(tcp("t" + std::to_string(i), "10.0.3." + std::to_string(i + 1), "t"));
  tcpFake.untilLimit = true;
  const auto began = loop.now();
  auto round = loop.run(prober.probeRound(targets, std::nullopt));
  ASSERT_TRUE(round);
  EXPECT_EQ(tcpFake.maxInFlight, 48);
  EXPECT_EQ(tcpFake.calls.size(), 48u);
  EXPECT_EQ(round->probed.size(), 100u);
  EXPECT_EQ(round->inconclusive.size(), 100u) << "48 ran out of time (local), 52 never started";
  EXPECT_LE(loop.now() - began, 1500ms);
  // The time limit shrinks with the launch time so that all probes end inside the same window. One
  // launched at 235 ms may get at most 1265 ms.
  for (const auto& call : tcpFake.calls) EXPECT_LE(call.at - began + call.options.timeout, 1500ms);
  EXPECT_EQ(tcpFake.calls[1].at - tcpFake.calls[0].at, 5ms);
}

// The silent u2 is in `probed` but not in `inconclusive`: its packet went out, so the missing echo
// counts as a result about the node.
TEST_F(NodeLatencyProberTest, RoundSlicesUdpAndTcpInsideTheWindow) {
  auto prober = makeProber();
  auto task = prober.probeRound({udp("u1", "10.0.4.1", "a"), udp("u2", "10.0.4.2", "b"), tcp("t1", "10.0.4.3", "c")},
                                std::nullopt);
  loop.drain();
  loop.advance(7ms);
  net.echo(0);
  loop.drain();
  auto round = loop.run(std::move(task));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->latencies, (std::map<std::string, int>{{"t1", 30}, {"u1", 7}}));
  EXPECT_EQ(round->probed, (Keys{"t1", "u1", "u2"}));
  EXPECT_TRUE(round->inconclusive.empty());
}

TEST_F(NodeLatencyProberTest, FailedSendIsInconclusiveAndEarlierAttemptEchoCounts) {
  auto prober = makeProber();
  // Only the first send fails, and that is the first packet of a, which starts at 0 ms. The
  // packets of b go out normally.
  net.sendFailures = 1;
  auto task = prober.probePooled({udp("a", "10.0.5.1", "a"), udp("b", "10.0.5.2", "b")}, std::nullopt, nullptr);
  loop.drain();
  loop.advance(1100ms);  // b's first packet at 20 ms, its resend at 1020 ms
  // The packet is found by its destination instead of a fixed index. Stopping at the first match
  // matters because the resend of b goes to the same address and would give a different latency.
  std::size_t firstOfB = 0;
  for (std::size_t i = 0; i < net.sent.size(); ++i)
    if (net.sent[i].to == QHostAddress(QStringLiteral("10.0.5.2"))) { firstOfB = i; break; }
  net.echo(firstOfB);
  auto round = loop.run(std::move(task));
  ASSERT_TRUE(round);
  // The echo comes at 1100 ms and answers the packet sent at 20 ms, hence 1080. Timed from the
  // resend at 1020 ms it would be 80.
  EXPECT_EQ(round->latencies, (std::map<std::string, int>{{"b", 1080}}));
  EXPECT_EQ(round->inconclusive, Keys{"a"}) << "a failed first send stays a local failure";
  EXPECT_EQ(round->probed, (Keys{"a", "b"}));
}

// Twenty UDP groups are more than the pool of 16 takes at once, and the TCP probe is held open
// until its limit, so the cancel finds probes under way and others that have not started.
TEST_F(NodeLatencyProberTest, CancelDuringPooledRoundDropsResultsAndPartials) {
  auto prober = makeProber();
  std::vector<NodeLatencyTarget> targets;
  for (int i = 0; i < 20; ++i) targets.push_back(udp("n" + std::to_string(i), "10.0.6." + std::to_string(i + 1), "n" + std::to_string(i)));
  targets.push_back(tcp("t", "10.0.6.99", "t"));
  targets.push_back(udp("bad", "bad", "x"));
  tcpFake.untilLimit = true;
  int partials = 0;
  auto task = prober.probePooled(targets, std::nullopt, [&](const NodeLatencyRound&) { ++partials; });
  loop.advance(100ms);
  // This one partial is the unsupported slice. No probe has answered or run out of time after 100
  // ms.
  EXPECT_EQ(partials, 1);
  prober.cancel();
  auto round = loop.run(std::move(task));
  ASSERT_TRUE(round);
  // Cancelled targets are left out of `probed` altogether instead of being marked as inconclusive.
  // Only what was known before probing is kept.
  EXPECT_EQ(round->unsupported, Keys{"bad"});
  EXPECT_TRUE(round->probed.empty());
  EXPECT_TRUE(round->latencies.empty());
  // Three more seconds exceed the 1.5 s limit of a probe, so a late timer or answer would show up
  // as a second partial or an open socket.
  loop.advance(3s);
  EXPECT_EQ(partials, 1);
  EXPECT_EQ(net.openCount(), 0);
  EXPECT_TRUE(tcpFake.calls.back().options.timeout > 0ms);
}

TEST_F(NodeLatencyProberTest, BypassInterfaceChoiceTable) {
  struct Case {
    const char* name;
    std::optional<std::vector<platform::InterfaceAddresses>> listing;
    const char* tunnel;
    std::optional<std::string> expected;
  } cases[] = {
      {"first usable", std::vector<platform::InterfaceAddresses>{{"eth0", 2, {"192.168.1.2"}}, {"wlan0", 3, {"10.1.1.2"}}}, "", "eth0"},
      {"tunnel adapter skipped", std::vector<platform::InterfaceAddresses>{{"tun0", 9, {"100.64.0.2"}}, {"wlan0", 3, {"10.1.1.2"}}}, " 100.64.0.2 ", "wlan0"},
      {"no addresses", std::vector<platform::InterfaceAddresses>{{"eth0", 2, {}}}, "", std::nullopt},
      {"only link-local", std::vector<platform::InterfaceAddresses>{{"eth0", 2, {"169.254.9.9"}}}, "", std::nullopt},
      {"listing failed", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    interfaces = c.listing;
    // A new prober for each case keeps a remembered interface or a rotation count from leaking
    // into the next one.
    auto prober = makeProber();
    auto picked = prober.pickBypassInterface({QString::fromUtf8(c.tunnel)});
    EXPECT_EQ(picked ? std::optional<std::string>(picked->name) : std::nullopt, c.expected) << c.name;
  }
  // The line comes from the last case, where the missing listing made the lister fill in its
  // error.
  EXPECT_NE(std::find(logs.begin(), logs.end(), "WARNING node latency list interfaces failed error=listing failed"), logs.end());
}

// Follows one prober through several rounds, since the remembered interface and the rotation count
// carry over from each round to the next. The order of the steps therefore matters.
TEST_F(NodeLatencyProberTest, BypassBindsTheInterfaceRemembersItAndRotatesAfterSilence) {
  interfaces = std::vector<platform::InterfaceAddresses>{{"eth0", 2, {"192.168.1.2"}}, {"wlan0", 3, {"10.1.1.2"}}};
  auto prober = makeProber();
  const NodeLatencyBypass bypass{QStringLiteral("100.64.0.2")};
  // A silent round on eth0: remembered, then forgotten and the rotation moves on.
  auto silent = loop.run(prober.probeRound({udp("u", "10.0.7.1", "u"), tcp("t", "10.0.7.1", "t")}, bypass));
  // This takes effect from the second round on; the first has already finished with the 30 ms
  // answer. From here neither protocol measures anything.
  tcpFake.answer = SshBannerResult{std::nullopt, SshBannerFailure::port};
  ASSERT_TRUE(silent);
  // The two protocols are bound differently: the UDP socket by interface index, the TCP probe by
  // source address and device name. Both must point to eth0.
  EXPECT_EQ(net.sockets.back()->boundInterface, 2);
  EXPECT_EQ(tcpFake.calls.back().options.sourceAddress, QHostAddress(QStringLiteral("192.168.1.2")));
  EXPECT_EQ(tcpFake.calls.back().options.sourceDevice, QStringLiteral("eth0"));
  EXPECT_NE(std::find(logs.begin(), logs.end(), "INFO [nodeLatency] node latency bypass bound interface=eth0"), logs.end());
  // The TCP answer measured something, so eth0 is kept.
  EXPECT_EQ(prober.bypassInterfaceName(), std::optional<std::string>("eth0"));

  auto second = loop.run(prober.probeRound({udp("u", "10.0.7.1", "u"), tcp("t", "10.0.7.1", "t")}, bypass));
  ASSERT_TRUE(second);
  // A round through the bypass without a single latency drops the remembered interface and raises
  // the rotation by one.
  EXPECT_TRUE(second->latencies.empty());
  EXPECT_FALSE(prober.bypassInterfaceName());
  EXPECT_EQ(prober.bypassRotation(), 1);
  auto third = loop.run(prober.probeRound({udp("u", "10.0.7.1", "u")}, bypass));
  // Rotation 1 picks the second of two usable adapters, wlan0 with index 3. After this silent
  // round the count is 2, which wraps round to eth0, as the interface in the bind failure line
  // below shows.
  EXPECT_EQ(net.sockets.back()->boundInterface, 3) << "the next interface by rotation";
  EXPECT_EQ(prober.bypassRotation(), 2) << "silent again: back to the first";

  // When the bind is refused, the round must not fall back to an unbound socket, as that could
  // measure the path through the tunnel. It reports the bypass as unavailable and probes nothing.
  net.interfaceBindError = connection::SocketError{1, QStringLiteral("Operation not permitted")};
  auto refused = loop.run(prober.probePooled({udp("u", "10.0.7.1", "u")}, bypass, nullptr));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->bypassUnavailable);
  EXPECT_TRUE(refused->probed.empty());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "WARNING node latency bypass bind failed interface=eth0 error=Operation not permitted"), logs.end());

  // A listing that works but is empty ends in the same flag as a refused bind.
  interfaces = std::vector<platform::InterfaceAddresses>{};
  auto none = loop.run(prober.probeRound({udp("u", "10.0.7.1", "u")}, bypass));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->bypassUnavailable);
}

TEST_F(NodeLatencyProberTest, WithoutASinkLinesGoToTheApplicationLogWithLevelAndTag) {
  QStandardPaths::setTestModeEnabled(true);  // the process logger's folder stays out of the user's data
  app::LogUtils& appLog = app::logUtil();
  ASSERT_TRUE(loop.run(appLog.enterAccountTransition()));  // lines are kept until an account is known
  // The fourth argument, the log sink that the fixture passes, is left out here, so the lines take
  // the default way.
  NodeLatencyProber prober(net, tcpFake.probe(), [this](std::string* error) {
    if (!interfaces) *error = "listing failed";
    return interfaces;
  });
  auto round = loop.run(prober.probeRound({tcp("t", "10.0.7.1", "t")}, NodeLatencyBypass{QStringLiteral("100.64.0.2")}));
  ASSERT_TRUE(round);
  // Without a listing the lister reports its error, which produces the warning checked below. The
  // earlier round has already written the bound line.
  interfaces.reset();
  EXPECT_FALSE(prober.pickBypassInterface({}));

  const QString text = appLog.memoryLog().text();
  // The application log always shows a tag in brackets after normalizing it, even for the warning,
  // whose tag is empty. The fixture's sink prints no brackets in that case.
  EXPECT_TRUE(text.contains(QStringLiteral("[INFO] [") + app::normalizeTag(u"nodeLatency") +
                            QStringLiteral("] node latency bypass bound interface=eth0\n")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("[WARNING] [") + app::normalizeTag(u"") +
                            QStringLiteral("] node latency list interfaces failed error=listing failed\n")))
      << text.toStdString();
}

}  // namespace
