// The tunnel UDP probe on virtual time through the scripted UDP seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/modules/connection/probe/probe_stopwatch.h"
#include "app/shared/modules/connection/probe/tunnel_udp_probe_client.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/probe/fake_datagram_transport.h"

namespace {

using namespace std::chrono_literals;
using connection::TunnelUdpProbeClient;
using testsupport::FakeDatagramTransport;

constexpr quint16 kPort = 4000;
const QHostAddress kTarget(QStringLiteral("10.8.0.1"));

// Every test gets its own clock, scripted network and client. The client's callbacks only record
// into vectors and counters, so a test drives time and echoes by hand and then checks what was
// published and when.
class TunnelUdpProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The virtual time is kept with each verdict so that a test can measure the exact delay from a
    // send to a health change.
    client.onHealthChanged = [this](bool healthy) { health.push_back({healthy, loop.now()}); };
    client.onFailureWindowOpened = [this] { ++windows; };
    client.onLatency = [this](int ms) { latencies.push_back(ms); };
    client.log = [this](const std::string& message, const std::string& level) { logs.push_back(level + " " + message); };
    client.consoleLog = [this](const std::string& message, const std::string&) { console.push_back(message); };
    // Reads the flag at each call, so a test can take the network away between two starts of the
    // same client.
    client.hasRealNetwork = [this] { return realNetwork; };
  }

  // The host is padded with blanks on purpose: the tests expect the trimmed address in the log and
  // as the destination. A timeout of 0 asks for the client's default of 3000 ms. Draining runs the
  // start-up far enough for the first probe to be sent before the helper returns.
  void start(int threshold = 3, kit::Duration timeout = 0ms) {
    auto task = client.start(QStringLiteral(" 10.8.0.1 "), threshold, kPort, timeout);
    loop.drain();
  }
  // Advances in 100 ms steps, echoing every new datagram at once while `echoing`.
  void run(kit::Duration span) {
    const auto end = loop.now() + span;
    while (loop.now() < end) {
      if (echoing) echoNew();
      // The last step is cut so that time ends exactly on the span; a span of 250 ms gives steps
      // of 100, 100 and 50 ms.
      loop.advance(std::min<kit::Duration>(100ms, end - loop.now()));
    }
    // Answers what went out during the last step, which the check at the top of the loop no longer
    // reaches.
    if (echoing) echoNew();
  }
  void echoNew() {
    // The size is read again on each pass because an echo can make the client send a latency probe
    // during the drain, and that one has to be answered too.
    while (echoedUpTo < net.sent.size()) {
      net.echo(echoedUpTo++);
      loop.drain();
    }
  }
  // Counts everything sent so far as handled, so switching echoing on later does not answer probes
  // that were meant to stay silent.
  void skipNew() { echoedUpTo = net.sent.size(); }
  // The helpers' `run` echoes only while `echoing`; these tests drive echoes by hand.
  void echo(std::size_t index) {
    net.echo(index);
    loop.drain();
  }
  // Needs at least one sent datagram, since the unsigned subtraction wraps around on an empty
  // list.
  std::size_t lastIndex() const { return net.sent.size() - 1; }
  bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }
  // Matches only at the start of a line, level included. "WARN UDP probe miss" therefore does not
  // count the "INFO UDP probe miss ignored" lines.
  int count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // Times (ms since `from`) at which a new regular sequence was first sent; the
  // latency probe that follows an answer within 100 ms is left out.
  std::vector<long> newSequenceTimes(kit::MonoTime from) const {
    std::vector<long> times;
    std::uint64_t last = 0;
    for (const auto& s : net.sent) {
      const long at = static_cast<long>((s.at - from).count());
      // A resend repeats its sequence, so it is never above the highest one seen. Of sends at 3000
      // and 3100 ms only the first is kept, because the gap is under 500 ms.
      if (s.sequence() > last && s.at >= from && (times.empty() || at - times.back() >= 500)) times.push_back(at);
      // Also updated for sends before `from`; otherwise a later resend of an older sequence would
      // pass as new.
      last = std::max(last, s.sequence());
    }
    return times;
  }

  struct Verdict {
    bool healthy;
    kit::MonoTime at;
  };

  // Declared before the transport and the client, so the clock exists before they are built and
  // outlives both of them.
  testsupport::VirtualLoop loop;
  FakeDatagramTransport net;
  TunnelUdpProbeClient client{net};
  std::vector<Verdict> health;
  int windows = 0;
  std::vector<int> latencies;
  std::vector<std::string> logs;
  std::vector<std::string> console;
  bool realNetwork = true;
  bool echoing = false;
  std::size_t echoedUpTo = 0;
};

TEST_F(TunnelUdpProbe, FirstAnswerPublishesHealthyOnceAndOnlyArmsTheLatencyProbe) {
  start();
  ASSERT_EQ(net.sent.size(), 1u);
  EXPECT_TRUE(logged("INFO UDP probe start host=10.8.0.1 port=4000 missThreshold=3 responseTimeoutMs=3000"));
  EXPECT_EQ(net.sent[0].to, kTarget);
  EXPECT_EQ(net.sent[0].port, kPort);
  EXPECT_EQ(net.sent[0].data.size(), 37);
  EXPECT_EQ(console.back(), "UDP probe send sequence=1 host=10.8.0.1 port=4000");

  loop.advance(30ms);
  echo(0);
  ASSERT_EQ(health.size(), 1u);
  EXPECT_TRUE(health[0].healthy);
  EXPECT_TRUE(latencies.empty()) << "the first answer only arms the latency probe";
  ASSERT_EQ(net.sent.size(), 2u) << "latency probe sent on the next turn";
  EXPECT_EQ(net.sent[1].sequence(), 2u);

  loop.advance(12ms);
  echo(1);
  // Sequence 2 left at 30 ms and was echoed at 42 ms, so the latency is 12 ms and not the time
  // since start.
  EXPECT_EQ(latencies, std::vector<int>{12});

  // Later on-time answers each report a latency and never publish again.
  loop.advance(2958ms);  // 3 s after the first send: the stable cadence sends sequence 3
  // 30 + 12 + 2958 = 3000 ms. The cadence runs from the first send, not from its answer, and the
  // latency probe has already used number 2 of the same counter.
  ASSERT_EQ(net.sent.size(), 3u);
  EXPECT_EQ(net.sent[2].sequence(), 3u);
  loop.advance(7ms);
  echo(2);
  EXPECT_EQ(latencies, (std::vector<int>{12, 7}));
  EXPECT_EQ(health.size(), 1u);
}

TEST_F(TunnelUdpProbe, CadenceHealthyThenSuspectThenStableAgain) {
  start();
  echoing = true;
  run(12s);
  const auto healthyStart = loop.now();
  run(9s);
  // Healthy: a new sequence every 3 s.
  auto times = newSequenceTimes(healthyStart);
  ASSERT_GE(times.size(), 3u);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 3000) << i;

  // One unanswered probe: a miss, then suspect cadence 2 s for 30 s.
  echoing = false;
  skipNew();
  std::uint64_t silentUpTo = 0;
  // At most 100 steps of 100 ms, so a miss that never comes ends in a failed check after 10 s
  // instead of an endless loop. The highest sequence is noted before each step, which keeps a
  // probe sent in the same step as the miss out of the silent ones.
  for (int i = 0; i < 100 && count("WARN UDP probe miss") == 0; ++i) {
    for (const auto& s : net.sent) silentUpTo = std::max(silentUpTo, s.sequence());
    loop.advance(100ms);
  }
  // Sequences sent after the miss are answered again.
  while (echoedUpTo < net.sent.size() && net.sent[echoedUpTo].sequence() <= silentUpTo) ++echoedUpTo;
  ASSERT_EQ(count("WARN UDP probe miss reason=timeout missCount=1 missThreshold=3"), 1);
  EXPECT_TRUE(logged("INFO UDP probe suspect enter intervalMs=2000 windowMs=30000"));
  EXPECT_EQ(windows, 1);
  echoing = true;
  const auto suspectFrom = loop.now();
  run(20s);
  times = newSequenceTimes(suspectFrom);
  ASSERT_GE(times.size(), 5u);
  // The first gap is left unchecked; from the second one on the sends have to be exactly 2 s
  // apart.
  for (std::size_t i = 2; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 2000) << i;
  // Only 20 s of the 30 s suspect window have passed here. The next 15 s bring it to 35 s, which
  // is why the exit line has to be there by then.
  EXPECT_FALSE(logged("INFO UDP probe suspect exit intervalMs=3000"));

  run(15s);
  EXPECT_TRUE(logged("INFO UDP probe suspect exit intervalMs=3000"));
  const auto stableFrom = loop.now();
  run(10s);
  times = newSequenceTimes(stableFrom);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 3000) << i;
  EXPECT_EQ(health.size(), 1u) << "a miss below the threshold publishes nothing";
}

TEST_F(TunnelUdpProbe, ThreeMissesAtThreeSecondsFallNineSecondsAfterTheFirstUnansweredSend) {
  start(3, 3000ms);
  echoing = true;
  // Sequences 1 and 2 are answered in these two seconds; sequence 3 is due at 3 s, after echoing
  // has been switched off.
  run(2s);
  echoing = false;
  run(2s);  // the next stable probe goes out, unanswered
  auto third = std::find_if(net.sent.begin(), net.sent.end(), [](const auto& s) { return s.sequence() == 3; });
  ASSERT_NE(third, net.sent.end());
  const auto firstUnanswered = third->at;
  run(12s);
  ASSERT_EQ(health.size(), 2u);
  EXPECT_FALSE(health[1].healthy);
  // Three timeouts of 3000 ms follow each other without a gap: misses at 3, 6 and 9 s after the
  // send, and the third reaches the threshold.
  EXPECT_EQ(health[1].at - firstUnanswered, 9000ms);
  // The failure window opens with the first miss of a row, not with each one, and the counter is
  // back at zero once the verdict is out.
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(client.missCount(), 0);
  // Each sequence saw its first send and resends on every tick until it timed out.
  std::map<std::uint64_t, int> perSequence;
  for (const auto& s : net.sent) ++perSequence[s.sequence()];
  // Sends at 0, 1 and 2 s; at 3 s the sequence times out instead of being sent again.
  EXPECT_EQ(perSequence[3], 3);
}

TEST_F(TunnelUdpProbe, ThresholdZeroActsAsOneAndTimeoutZeroAsThreeSeconds) {
  start(0, 0ms);
  EXPECT_TRUE(logged("INFO UDP probe start host=10.8.0.1 port=4000 missThreshold=1 responseTimeoutMs=3000"));
  // Checks both sides of the limit: nothing at 2999 ms, a miss at exactly 3000 ms. With a
  // threshold of one, that single miss is already a verdict.
  loop.advance(2999ms);
  EXPECT_TRUE(health.empty());
  loop.advance(1ms);
  ASSERT_EQ(health.size(), 1u);
  EXPECT_FALSE(health[0].healthy);
}

TEST_F(TunnelUdpProbe, MissesWhileUnhealthyOnlyLogAndMissesWithoutRealNetworkCountNothing) {
  start(1);
  run(3s);
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(windows, 1);
  run(12s);
  // Once the client is unhealthy, further timeouts are logged as recovery checks. They neither
  // raise the miss count nor open another window nor repeat the verdict.
  EXPECT_GE(count("WARN UDP probe recovery check missed reason=timeout"), 1);
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(client.missCount(), 0);
  EXPECT_EQ(health.size(), 1u);

  // A fresh start without a real network: timeouts are not misses.
  realNetwork = false;
  logs.clear();
  health.clear();
  start(1);
  run(10s);
  // Timeouts fall at 3, 6 and 9 s of the 10 s run, so at least two ignored lines are certain. The
  // window counter was not cleared and still holds the 1 from the first half.
  EXPECT_GE(count("INFO UDP probe miss ignored while no real network reason=timeout"), 2);
  EXPECT_EQ(count("WARN UDP probe miss"), 0);
  EXPECT_TRUE(health.empty());
  EXPECT_EQ(windows, 1);
}

TEST_F(TunnelUdpProbe, EchoOfAnEarlierAttemptIsOnTimeAndTimedFromItsOwnSend) {
  start();
  echo(0);   // healthy, arms the latency probe
  echo(1);   // latency probe answered
  latencies.clear();
  loop.advance(3s);  // sequence 3 goes out
  const std::size_t first = lastIndex();
  ASSERT_EQ(net.sent[first].sequence(), 3u);
  loop.advance(1s);  // resend of sequence 3
  ASSERT_EQ(net.sent.size(), first + 2);
  EXPECT_EQ(net.sent[first + 1].sequence(), 3u);
  EXPECT_NE(net.sent[first + 1].data, net.sent[first].data) << "every resend is a new attempt";
  EXPECT_EQ(console.back(), "UDP probe resend sequence=3 reason=interval host=10.8.0.1 port=4000");
  loop.advance(200ms);
  echo(first);
  // The first attempt is 1000 + 200 ms old. Timing it from the resend would give 200 ms, so each
  // attempt has to keep its own send time.
  EXPECT_EQ(latencies, std::vector<int>{1200});
  EXPECT_EQ(console.back(), "UDP probe response matched sequence=3");
}

// A timed out sequence can still prove health while it is young enough and among the four newest
// misses. With a 1 s timeout there are four misses at 4.5 s, so the first still counts; at 5.5 s
// there are five and it has dropped out. The threshold of 100 in those two cases keeps an
// unhealthy verdict from interfering.
TEST_F(TunnelUdpProbe, LateAnswersInsideFifteenSecondsAndAmongTheLastFourProveHealth) {
  struct Case {
    const char* name;
    int threshold;
    kit::Duration timeout;
    kit::Duration waitBeforeEcho;
    bool accepted;
  } cases[] = {
      {"late within 15 s", 1, 3000ms, 14s, true},
      {"older than 15 s", 1, 3000ms, 16s, false},
      {"still among the last four", 100, 1000ms, 4s + 500ms, true},
      {"pushed out by four newer misses", 100, 1000ms, 5s + 500ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    health.clear();
    logs.clear();
    latencies.clear();
    start(c.threshold, c.timeout);
    // Sequences and sent datagrams go on counting over the cases, so the first send of this case
    // is looked up instead of assumed to be index 0.
    const std::size_t firstOfStart = lastIndex();
    loop.advance(c.waitBeforeEcho);
    const bool wasUnhealthy = !health.empty() && !health.back().healthy;
    echo(firstOfStart);
    if (c.accepted) {
      // The age runs from the first send, for example ageMs=14000. The prefix ends before the
      // delta's value, which leaves that number open.
      EXPECT_EQ(count("INFO UDP probe late response matched sequence=" + std::to_string(net.sent[firstOfStart].sequence()) +
                      " ageMs=" + std::to_string(c.waitBeforeEcho.count()) + " sequenceDelta="),
                1);
      ASSERT_FALSE(health.empty());
      EXPECT_TRUE(health.back().healthy);
      // A late answer restores health and clears the misses but yields no latency value.
      EXPECT_TRUE(latencies.empty());
      EXPECT_EQ(client.missCount(), 0);
    } else {
      EXPECT_TRUE(logged("WARN UDP probe response ignored reason=no_recent_match"));
      EXPECT_TRUE(health.empty() || !health.back().healthy);
    }
    (void)wasUnhealthy;
    client.stop();
  }
}

TEST_F(TunnelUdpProbe, DatagramsFromAnotherPortOrAddressAreDroppedSilently) {
  start();
  // The exact bytes of the real request are used, so only the sender's address or port can be the
  // reason for a drop.
  const QByteArray packet = net.sent[0].data;
  net.deliver(packet, kTarget, kPort + 1);
  net.deliver(packet, QHostAddress(QStringLiteral("10.8.0.2")), kPort);
  loop.drain();
  EXPECT_TRUE(health.empty());
  EXPECT_FALSE(logged("WARN UDP probe response ignored reason=no_recent_match"));
  // The same bytes from the right sender still match, which shows that the dropped copies did not
  // use up the pending request.
  net.deliver(packet, kTarget, kPort);
  loop.drain();
  ASSERT_EQ(health.size(), 1u);
}

TEST_F(TunnelUdpProbe, LateLatencyAnswerGivesNoLatencyAndRetiredOneIsSwallowed) {
  start(5);
  echo(0);
  const std::size_t latencyProbe = lastIndex();
  // One millisecond over the 3000 ms limit. The probe is still recognised, so its answer is
  // neither reported as a latency nor logged as unmatched.
  loop.advance(3001ms);  // past the response timeout of the latency probe
  echo(latencyProbe);
  EXPECT_TRUE(latencies.empty());
  EXPECT_FALSE(logged("WARN UDP probe response ignored reason=no_recent_match"));

  // A miss retires the next latency probe; its answer is swallowed without a log.
  client.stop();
  start(5);
  echo(lastIndex());  // healthy, new latency probe
  const std::size_t retired = lastIndex();
  skipNew();
  loop.advance(3s);   // sequence goes out
  loop.advance(3s);   // ...and times out: miss, latency readiness reset
  ASSERT_GE(count("WARN UDP probe miss reason=timeout"), 1);
  // Emptied after the miss so that the final check covers only what the retired answer causes.
  logs.clear();
  echo(retired);
  EXPECT_TRUE(latencies.empty());
  EXPECT_TRUE(logs.empty());
}

TEST_F(TunnelUdpProbe, LocalTransportFailuresRestartAfterTwoSecondsWithTheDefaultTimeout) {
  enum class Fault { resolveError, resolveEmpty, bind, send, shortWrite, receive };
  struct Case {
    Fault fault;
    const char* reason;
  } cases[] = {
      {Fault::resolveError, "resolve_failed"}, {Fault::resolveEmpty, "resolve_empty"}, {Fault::bind, "bind_failed"},
      {Fault::send, "send_failed"},           {Fault::shortWrite, "send_failed"},      {Fault::receive, "receive_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Each case has its own transport and client, so a fault left from one case cannot reach the
    // next; only the virtual clock is shared.
    FakeDatagramTransport fresh;
    TunnelUdpProbeClient probe(fresh);
    std::vector<std::string> lines;
    std::vector<bool> verdicts;
    probe.log = [&](const std::string& m, const std::string& level) { lines.push_back(level + " " + m); };
    probe.onHealthChanged = [&](bool h) { verdicts.push_back(h); };
    switch (c.fault) {
      case Fault::resolveError: fresh.resolveError = QStringLiteral("Host not found"); break;
      case Fault::resolveEmpty: fresh.resolveEmpty = true; break;
      case Fault::bind: fresh.bindFailures = 1; break;
      case Fault::send: fresh.sendFailures = 1; break;
      case Fault::shortWrite: fresh.shortWrites = 1; break;
      case Fault::receive: break;
    }
    // The 5000 ms differ from the default on purpose: only so can the check after the restart show
    // that the timeout fell back to 3000 ms.
    auto started = probe.start(QStringLiteral("10.8.0.1"), 3, kPort, 5000ms);
    loop.drain();
    // Receiving can only fail on an open socket, so this fault is injected after start-up and not
    // with the others.
    if (c.fault == Fault::receive) {
      fresh.failReceive(QStringLiteral("Connection reset"));
      loop.drain();
      EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN UDP probe receive failed error=Connection reset"), lines.end());
    }
    // Cleared before the restart is due, so that its lookup finds an address and the socket can
    // open.
    fresh.resolveEmpty = false;
    const std::string failure = std::string("WARN UDP local transport failure ignored reason=") + c.reason;
    EXPECT_NE(std::find(lines.begin(), lines.end(), failure), lines.end());
    // The socket is given up at the failure itself and not only when the restart begins two
    // seconds later.
    EXPECT_EQ(fresh.openCount(), 0);
    loop.advance(1999ms);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("recovery start") != std::string::npos; }), 0);
    loop.advance(1ms);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("INFO UDP transport recovery start reason=") + c.reason), lines.end());
    EXPECT_EQ(probe.responseTimeout(), 3000ms);
    EXPECT_EQ(fresh.openCount(), 1);
    // A local fault says nothing about the tunnel, so it must not publish a verdict in either
    // direction.
    EXPECT_TRUE(verdicts.empty());
    probe.stop();
  }
}

TEST_F(TunnelUdpProbe, ProbeDueWhileTheSocketIsStillMissingIsALocalFailure) {
  net.deferResolve = true;  // the lookup has not answered yet, so there is no socket
  start();
  // The pending lookup holds back the regular probes, so the burst's first tick at 3 s is what
  // finds the socket missing.
  client.startRecoveryProbeBurst("configChanged");
  loop.advance(3s);
  EXPECT_TRUE(logged("WARN UDP local transport failure ignored reason=socket_unavailable"));
  EXPECT_TRUE(net.sent.empty());
  EXPECT_TRUE(health.empty());
  EXPECT_EQ(windows, 0);
  loop.advance(2s);
  EXPECT_TRUE(logged("INFO UDP transport recovery start reason=socket_unavailable"));
  net.deferResolve = false;
  net.completePendingResolves();  // the first lookup is stale; only the restart binds
  loop.drain();
  EXPECT_EQ(net.openCount(), 1);
  ASSERT_FALSE(net.sent.empty());
  EXPECT_EQ(net.sent.back().to, kTarget);
}

TEST_F(TunnelUdpProbe, RecoveryIsSkippedAfterStopOrRetarget) {
  // One failed bind schedules a restart for 2 s later; the 3 s after stop would let it run if stop
  // did not cancel it.
  net.bindFailures = 1;
  start();
  client.stop();
  loop.advance(3s);
  EXPECT_EQ(count("INFO UDP transport recovery start"), 0);

  start();
  net.failReceive(QStringLiteral("boom"));
  loop.drain();
  // The new target arrives while a restart for the old one is pending. That restart has to lapse,
  // or it would replace the new session.
  auto retarget = client.start(QStringLiteral("10.8.0.9"), 3, kPort);
  loop.drain();
  loop.advance(3s);
  EXPECT_EQ(count("INFO UDP transport recovery start"), 0);
  EXPECT_EQ(net.sent.back().to, QHostAddress(QStringLiteral("10.8.0.9")));
}

TEST_F(TunnelUdpProbe, TimeoutFiringLateIsALocalFailureNotAMiss) {
  start();
  loop.advance(2s);
  connection::skewProbeStopwatchesForTests(1500000);  // the loop stalled for 1.5 s
  loop.advance(1s);
  // 2 s + 1.5 s of skew + 1 s = 4.5 s on the stopwatch, while the timer was set for 3 s. Such an
  // overshoot points to a stalled loop, so the silence is not held against the tunnel.
  EXPECT_TRUE(logged("WARN UDP probe timeout discarded delayed sequence=1 elapsed=0:00:04.500000"));
  EXPECT_TRUE(logged("WARN UDP local transport failure ignored reason=timeout_delayed"));
  EXPECT_EQ(count("WARN UDP probe miss"), 0);
  EXPECT_EQ(windows, 0);
}

TEST_F(TunnelUdpProbe, InvalidTargetIsIgnoredAndLeavesARunningProbeAlone) {
  start();
  auto ignored = client.start(QStringLiteral("  "), 3, kPort);
  auto ignoredPort = client.start(QStringLiteral("10.8.0.1"), 3, 70000);
  loop.drain();
  // The blank host is trimmed to nothing, hence the empty value in the log; 70000 is above the
  // highest port number, 65535.
  EXPECT_TRUE(logged("WARN UDP probe ignored invalid target host= port=4000"));
  EXPECT_TRUE(logged("WARN UDP probe ignored invalid target host=10.8.0.1 port=70000"));
  EXPECT_TRUE(client.running());
  EXPECT_EQ(net.openCount(), 1);
}

TEST_F(TunnelUdpProbe, RecoveryBurstSendsTwoExtraProbesThreeSecondsApart) {
  start(100);
  client.startRecoveryProbeBurst("configChanged");
  EXPECT_TRUE(logged("INFO UDP probe recovery burst start reason=configChanged attempts=2 interval=3000ms"));
  loop.advance(3s);
  EXPECT_TRUE(logged("INFO UDP probe recovery burst tick reason=configChanged remaining=1"));
  loop.advance(3s);
  EXPECT_TRUE(logged("INFO UDP probe recovery burst tick reason=configChanged remaining=0"));
  // Time for two more ticks at the 3 s interval, so the count of 2 shows that the burst has ended.
  loop.advance(6s);
  EXPECT_EQ(count("INFO UDP probe recovery burst tick"), 2);
}

TEST_F(TunnelUdpProbe, DataPlaneConfirmationPublishesHealthy) {
  start(1);
  loop.advance(3s);
  ASSERT_EQ(health.size(), 1u);
  // Takes effect within the call: the verdict is checked without draining the loop, and no UDP
  // answer was needed.
  client.confirmDataPlaneTraffic();
  EXPECT_TRUE(logged("INFO UDP probe failure vetoed by data traffic reason=sshRxProgress"));
  ASSERT_EQ(health.size(), 2u);
  EXPECT_TRUE(health[1].healthy);
}

TEST_F(TunnelUdpProbe, SequenceNumbersAreSharedAndNeverReset) {
  start();
  echo(0);
  client.stop();
  EXPECT_TRUE(logged("INFO UDP probe stop"));
  start();
  // The first session used 1 for its probe and 2 for the latency probe. Neither the stop nor the
  // single check that follows starts a counter of its own.
  EXPECT_EQ(net.sent.back().sequence(), 3u);
  auto once = client.probeOnce(QStringLiteral("10.8.0.1"), kPort);
  loop.drain();
  EXPECT_EQ(net.sent.back().sequence(), 4u);
}

// ---- probeOnce on virtual time ----

TEST_F(TunnelUdpProbe, ProbeOnceTrueWhenTheThirdPacketIsEchoed) {
  auto check = client.probeOnce(QStringLiteral("10.8.0.1"), kPort);
  loop.drain();
  ASSERT_EQ(net.sent.size(), 1u);
  // Packets go out at 0, 1 and 2 s, so the third and last one has just been sent.
  loop.advance(2s);
  ASSERT_EQ(net.sent.size(), 3u);
  EXPECT_EQ(net.sent[2].sequence(), net.sent[0].sequence()) << "one sequence for the whole check";
  EXPECT_TRUE(logged("INFO UDP probe readiness send sequence=1 packet=3/3 host=10.8.0.1 port=4000"));
  net.echo(2);
  auto answer = loop.run(std::move(check));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_TRUE(logged("INFO UDP probe readiness response matched sequence=1"));
  EXPECT_EQ(net.openCount(), 0);
}

TEST_F(TunnelUdpProbe, ProbeOnceFalseAfterThreeSecondsAndForBadArguments) {
  auto check = client.probeOnce(QStringLiteral("10.8.0.1"), kPort);
  loop.drain();
  // Bad arguments are refused before the client touches the check that is already running.
  auto invalid = loop.run(client.probeOnce(QStringLiteral("10.8.0.1"), 0));
  ASSERT_TRUE(invalid);
  EXPECT_FALSE(*invalid);
  EXPECT_TRUE(logged("WARN UDP probe readiness ignored invalid arguments host=10.8.0.1 port=0 timeout=0:00:03.000000 "
                     "retryInterval=0:00:01.000000 packetCount=3"));
  EXPECT_EQ(net.openCount(), 1) << "the running check is left alone";
  loop.advance(3s);
  // This echo comes when the 3 s are over and can no longer change the answer. No fourth packet
  // was sent at that point.
  net.echo(0);
  auto answer = loop.run(std::move(check));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_EQ(net.sent.size(), 3u);
  EXPECT_EQ(net.openCount(), 0);
}

TEST_F(TunnelUdpProbe, NewerProbeOnceEndsTheOlderAndStartCancelsIt) {
  auto older = client.probeOnce(QStringLiteral("10.8.0.1"), kPort);
  loop.drain();
  auto newer = client.probeOnce(QStringLiteral("10.8.0.1"), kPort);
  loop.drain();
  // The replaced check is finished with false rather than left waiting, so whoever awaits it gets
  // an answer.
  auto olderAnswer = loop.run(std::move(older));
  ASSERT_TRUE(olderAnswer);
  EXPECT_FALSE(*olderAnswer);
  net.echo(lastIndex());
  auto newerAnswer = loop.run(std::move(newer));
  ASSERT_TRUE(newerAnswer);
  EXPECT_TRUE(*newerAnswer);

  auto cancelled = client.probeOnce(QStringLiteral("10.8.0.1"), kPort);
  loop.drain();
  // Starting the continuous probe ends a pending single check in the same way, with false.
  start();
  auto cancelledAnswer = loop.run(std::move(cancelled));
  ASSERT_TRUE(cancelledAnswer);
  EXPECT_FALSE(*cancelledAnswer);
}

TEST_F(TunnelUdpProbe, ProbeOnceGivesUpWhenTheLookupOutlastsTheLimit) {
  net.deferResolve = true;
  auto check = client.probeOnce(QStringLiteral("10.8.0.1"), kPort);
  loop.drain();
  // The 5 s leave room beyond the check's own limit of 3 s, so it has to end by itself although
  // the lookup never answered.
  auto answer = loop.run(std::move(check), 5s);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  net.completePendingResolves();
  loop.drain();
  EXPECT_EQ(net.sockets.size(), 0u) << "no socket after the check gave up";
}

}  // namespace
