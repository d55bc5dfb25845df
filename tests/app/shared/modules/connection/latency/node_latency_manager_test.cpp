/*
 * Drives the node latency manager through a scripted prober on a virtual clock, so rounds end only
 * when a test says so and waits cost no real time. A node list, mode, watcher or timer tick starts
 * a round; the test then answers it by its call index with port-keyed results, and the manager
 * turns those into one sample per node. Checks read the samples, the log lines and the probe info
 * entries. After a final answer the loop must be drained before the outcome is visible, which
 * finishLast does.
 */
#include "app/shared/modules/connection/latency/node_latency_manager.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "app/shared/modules/connection/latency/port_sweep.h"
#include "tests/support/connection/scripted_round_prober.h"
#include "tests/support/kit/virtual_loop.h"

namespace connection {
namespace {

using namespace std::chrono_literals;
using Node = NodeLatencyManager::ServiceNodeInfo;

// By default nodes share host and port and differ only by id, so results have to be kept apart by
// node. Port 0 gives a node that cannot be probed.
Node node(const std::string& id, std::int64_t port = 7000, const std::string& ip = "10.0.0.1",
          const std::string& protocol = "") {
  Node info;
  info.set_id(id);
  info.set_publicip(ip);
  info.set_probeport(port);
  info.set_probeprotocol(protocol);
  return info;
}

// A port-keyed round as the prober reports it.
class Round {
 public:
  // An answer needs both entries: the latency and the mark that the port was probed.
  Round& ok(const std::string& node, int ms, int port = 7000) {
    round_.latencies[portKey(node, port)] = ms;
    round_.probed.insert(portKey(node, port));
    return *this;
  }
  // A miss has no field of its own. It is a probed port without a latency.
  Round& miss(const std::string& node, int port = 7000) {
    round_.probed.insert(portKey(node, port));
    return *this;
  }
  // Port 0 is the default because a node without a valid port gets a single target with that port.
  // The key is left out of the probed set.
  Round& unsupported(const std::string& node, int port = 0) {
    round_.unsupported.insert(portKey(node, port));
    return *this;
  }
  // The port also counts as probed, so without the second set this would look exactly like a miss.
  Round& inconclusive(const std::string& node, int port = 7000) {
    round_.probed.insert(portKey(node, port));
    round_.inconclusive.insert(portKey(node, port));
    return *this;
  }
  Round& bypassUnavailable() {
    round_.bypassUnavailable = true;
    return *this;
  }
  // Lets a chain of builder calls be passed straight to the prober, which takes a plain round.
  operator NodeLatencyRound() const { return round_; }

 private:
  NodeLatencyRound round_;
};

// Plays the node refresh: counts the run, notes its wall time and reports success. The pointers
// must outlive the task, as its body writes through them.
kit::Task<bool> answerTrue(int* calls, std::vector<qint64>* at, kit::Clock* clock) {
  ++*calls;
  at->push_back(clock->wallNowMs());
  co_return true;
}

// The manager owns the prober, and the fixture keeps a plain pointer to it for scripting. That
// pointer is valid only as long as manager_ lives.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    auto prober = std::make_unique<testsupport::ScriptedRoundProber>();
    // Must be read before the move below, which leaves the local pointer empty.
    prober_ = prober.get();
    manager_ = std::make_unique<NodeLatencyManager>(
        std::move(prober), loop_.clock(),
        [this](std::optional<app::LogLevel> level, const QString& tag, const QString& line) {
          // Every line is kept in order. Warnings are also stored with their tag, while any other
          // line must carry the common tag or the test fails.
          lines_ << line;
          if (level == app::LogLevel::warning) {
            warnings_ << tag + "|" + line;
          } else {
            EXPECT_EQ(tag, "nodeLatency") << line.toStdString();
          }
        });
  }

  NodeLatencyManager& manager() { return *manager_; }
  std::size_t calls() const { return prober_->calls.size(); }
  // Answers the newest round, then drains the loop so that the result is applied before the test
  // goes on. At least one round must have been started, since the index is calls() - 1.
  void finishLast(const NodeLatencyRound& round) {
    prober_->finish(calls() - 1, round);
    loop_.drain();
  }
  // Starts a round by hand and answers it.
  void round(const NodeLatencyRound& answer) {
    // If a round is already running, this joins it, and the answer then goes to that one.
    manager().probeNow("test");
    finishLast(answer);
  }
  // No value means that the node shows no text at all, which differs from the "--" of a node
  // without a verdict.
  std::optional<QString> text(const std::string& node) {
    return manager().sampleFor(node).displayText(QStringLiteral("TIMEOUT"));
  }
  // Probe info entries carry whole seconds, while the clock counts milliseconds.
  qint64 wallSeconds() { return loop_.clock().wallNowMs() / 1000; }

  // Declared before manager_ and so destroyed after it, because the manager works with this loop's
  // clock.
  testsupport::VirtualLoop loop_;
  testsupport::ScriptedRoundProber* prober_ = nullptr;
  QStringList lines_;
  QStringList warnings_;
  std::unique_ptr<NodeLatencyManager> manager_;
};

// ---- targets

TEST_F(ManagerTest, SameNodeListStartsNoRound) {
  // Node c has port 0, so it counts in the total but not as probeable.
  manager().updateNodes({node("a"), node("b", 22, "10.0.0.2", "tcp"), node("c", 0)}, "net");
  EXPECT_EQ(lines_.value(0), "node latency targets total=3 probeable=2 tcp=1 unknownProtocol=0");
  ASSERT_EQ(calls(), 1u);
  EXPECT_EQ(manager().lastProbeReason(), "nodes_changed");
  EXPECT_EQ(prober_->last()->targets.at(0).key, portKey("a", 7000)) << "rounds run on port keys";
  // The same nodes in another order are the same list: the running round is neither cancelled nor
  // repeated.
  manager().updateNodes({node("b", 22, "10.0.0.2", "tcp"), node("a"), node("c", 0)}, "net");
  EXPECT_EQ(calls(), 1u);
  EXPECT_EQ(prober_->cancels, 0);
  EXPECT_TRUE(manager().roundRunning());
}

// A new port on the same host says little against the old figure, so it stays visible with its old
// time. Only the status drops to unknown until a round has measured the new port.
TEST_F(ManagerTest, MovedPortKeepsTheOldValueAsUnknown) {
  manager().updateNodes({node("a"), node("b")}, "net");
  finishLast(Round().ok("a", 40).ok("b", 50));
  const auto before = manager().sampleFor("a");

  manager().updateNodes({node("a", 7001), node("b")}, "net");
  EXPECT_EQ(lines_.last(), "node latency probe entry changed nodes=1");
  ASSERT_EQ(calls(), 2u);
  EXPECT_EQ(manager().lastProbeReason(), "probe_entry_changed");
  EXPECT_EQ(manager().sampleFor("a"), (NodeLatencySample{NodeLatencyStatus::unknown, 40, before.measuredAtMs}));
  EXPECT_EQ(text("a"), "40 ms");
  EXPECT_EQ(manager().sampleFor("b").status, NodeLatencyStatus::ok);
  // A completed round counts only for the targets it measured, so the changed port takes the mark
  // away.
  EXPECT_FALSE(manager().hasCompletedRoundFor("net"));
}

TEST_F(ManagerTest, ChangedHostOrProtocolRemovesTheSample) {
  manager().updateNodes({node("a"), node("b"), node("c")}, "net");
  finishLast(Round().ok("a", 40).ok("b", 50).ok("c", 60));
  // Node a gets another host and node b another protocol, while c stays as it was and must keep
  // its 60 ms.
  manager().updateNodes({node("a", 7000, "10.0.0.9"), node("b", 7000, "10.0.0.1", "tcp"), node("c")}, "net");
  EXPECT_FALSE(manager().samples().contains("a"));
  EXPECT_FALSE(manager().samples().contains("b"));
  EXPECT_EQ(manager().sampleFor("c").latencyMs, 60);
  EXPECT_EQ(manager().lastProbeReason(), "probe_entry_changed");
}

TEST_F(ManagerTest, AnotherNetworkResetsSamplesHistoryMissesAndTheLadder) {
  int refreshes = 0;
  std::vector<qint64> at;
  manager().setRefreshNodes([&] { return answerTrue(&refreshes, &at, &loop_.clock()); });
  manager().updateNodes({node("a"), node("b")}, "one");
  finishLast(Round().ok("a", 40).ok("b", 30));
  // Two misses in a row for a, while b answers, lead to exactly one refresh. No virtual time
  // passes in between, so network "one" then has to wait for its next step.
  round(Round().miss("a").ok("b", 30));
  round(Round().miss("a").ok("b", 30));
  ASSERT_EQ(refreshes, 1);
  EXPECT_FALSE(manager().canRefreshNodesFor("one"));
  EXPECT_TRUE(manager().canRefreshNodesFor("two")) << "the ladder waits only for its own network";

  // Node a is in both lists, yet nothing of it is carried over: a figure taken on one network says
  // nothing about another.
  manager().updateNodes({node("a"), node("x")}, "two");
  EXPECT_TRUE(manager().samples().value().empty());
  EXPECT_TRUE(manager().book().history.empty());
  EXPECT_TRUE(manager().book().missCounts.empty());
  EXPECT_TRUE(manager().answeredNodes().empty());
  EXPECT_EQ(manager().ladder().step(), 0);
  EXPECT_TRUE(manager().canRefreshNodesFor("two"));
  EXPECT_EQ(manager().lastProbeReason(), "nodes_changed");
}

TEST_F(ManagerTest, NodesLeavingTheListLoseTheirFigures) {
  manager().updateNodes({node("a"), node("b")}, "net");
  // Node b ends this round with a miss count and a time-out. Both must go once it leaves the list,
  // or they would be waiting if it came back.
  finishLast(Round().ok("a", 40).miss("b"));
  manager().updateNodes({node("a"), node("c")}, "net");
  EXPECT_EQ(manager().sampleFor("a").latencyMs, 40) << "an unchanged node keeps its sample";
  EXPECT_FALSE(manager().samples().contains("b"));
  EXPECT_TRUE(manager().book().missCounts.empty());
  EXPECT_EQ(manager().lastProbeReason(), "nodes_changed");
}

// ---- samples

TEST_F(ManagerTest, AValueSurvivesOneMissAndTimesOutAtTheSecond) {
  manager().updateNodes({node("a"), node("b")}, "net");
  finishLast(Round().ok("a", 40).ok("b", 10));
  // The first miss raises the count to 1 and leaves the 40 ms in place. The second makes it 2 and
  // turns the status to timeout.
  round(Round().miss("a").ok("b", 10));
  EXPECT_EQ(text("a"), "40 ms");
  EXPECT_EQ(manager().sampleFor("a").status, NodeLatencyStatus::ok);
  round(Round().miss("a").ok("b", 10));
  EXPECT_EQ(text("a"), "TIMEOUT");
  EXPECT_EQ(manager().sampleFor("a").latencyMs, 40) << "the old value is kept behind the time-out";
  EXPECT_EQ(manager().sampleFor("a").tone(), NodeLatencyTone::danger);
}

TEST_F(ManagerTest, ANodeWithoutValueTimesOutAtItsFirstMissOnlyWhenAnotherAnswered) {
  manager().updateNodes({node("a"), node("b")}, "net");
  // When every node misses, the cause may be the local connection, so a first miss gives no
  // verdict on any single node.
  finishLast(Round().miss("a").miss("b"));
  EXPECT_EQ(text("a"), "--") << "nobody answered: no verdict yet";
  EXPECT_EQ(manager().allFailRounds(), 1);
  // The second miss in a row times the node out even though nobody answered. The streak is now two
  // rounds long, which is when it gets logged.
  round(Round().miss("a").miss("b"));
  EXPECT_EQ(text("a"), "TIMEOUT") << "second consecutive miss";
  EXPECT_EQ(lines_.count("node latency all_fail rounds=2 nodes=2"), 1);
  round(Round().miss("a").miss("b"));
  EXPECT_EQ(lines_.count("node latency all_fail rounds=2 nodes=2"), 1) << "once per streak";

  // Invalidating starts a new round by itself, and finishLast answers that one. A single answer is
  // then enough to end the streak and to time out b.
  manager().invalidateSamples();
  finishLast(Round().ok("a", 40).miss("b"));
  EXPECT_EQ(text("b"), "TIMEOUT");
  EXPECT_EQ(manager().allFailRounds(), 0);
}

TEST_F(ManagerTest, PartialsSettleNodesEarlyAndAtMostOncePerRound) {
  manager().updateNodes({node("a"), node("b"), node("c")}, "net");
  int notifications = 0;
  auto watch = manager().samples().listen([&](const auto&) { ++notifications; });

  prober_->partial(0, Round().miss("b"));  // missed before anybody answered: waits
  EXPECT_FALSE(manager().samples().contains("b"));
  // This partial does not name b again, so its earlier miss must have been remembered to be
  // settled now.
  prober_->partial(0, Round().ok("a", 40));
  EXPECT_EQ(text("a"), "40 ms") << "shown before the round ends";
  EXPECT_EQ(text("b"), "TIMEOUT") << "a later node's answer settles the waiting one";
  EXPECT_EQ(notifications, 2);

  // The final round repeats what a and b already reported. Without the once-per-round rule, b
  // would have two misses and a two history points from a single round.
  finishLast(Round().ok("a", 40).miss("b").miss("c"));
  EXPECT_EQ(manager().book().missCounts.at("b"), 1) << "applied once, not again by the final round";
  EXPECT_EQ(manager().book().history.at("a").size(), 1u);
  EXPECT_EQ(text("c"), "TIMEOUT") << "the final round settles the rest";
}

TEST_F(ManagerTest, AWaitingNodeWithoutAnyAnswerStaysOpenUntilTheFinalRound) {
  manager().updateNodes({node("a"), node("b")}, "net");
  // Partials with misses alone leave every node open, because an answer may still follow. Only the
  // final round knows that none came, and it then counts the misses.
  prober_->partial(0, Round().miss("a"));
  prober_->partial(0, Round().miss("b"));
  EXPECT_TRUE(manager().samples().value().empty());
  finishLast(Round().miss("a").miss("b"));
  EXPECT_EQ(manager().book().missCounts.at("a"), 1);
  EXPECT_EQ(text("a"), "--");
}

TEST_F(ManagerTest, MedianOfTheFreshAnswers) {
  struct Case {
    std::vector<int> answers;
    std::chrono::seconds spacing;
    int median;
  };
  // For {30, 50} the median is (30 + 50) / 2 = 40. With four answers 30 is dropped, and 50, 40,
  // 100 give 50. In the last case both points together would give 40, so 50 shows that the old one
  // is out.
  const std::vector<Case> cases = {
      {{30, 50, 40}, 5s, 40},
      {{30, 50}, 5s, 40},
      {{30, 50, 40, 100}, 5s, 50},  // the fourth drops the oldest
      {{31, 50}, 30s, 50},          // a point 30 s old is ignored
  };
  for (const Case& c : cases) {
    // The id joins median and answer count, such as "net-403" or "net-504", so it differs per
    // case. The change of network clears the history of the case before.
    manager().updateNodes({node("a")}, "net-" + std::to_string(c.median) + std::to_string(c.answers.size()));
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      if (i > 0) {
        loop_.advance(c.spacing);
      }
      // The list change has already started the first round, and a 30 s advance lets the timer
      // start one. A new round is requested only where neither has happened.
      if (!manager().roundRunning()) {
        manager().probeNow("test");
      }
      finishLast(Round().ok("a", c.answers[i]));
    }
    EXPECT_EQ(manager().sampleFor("a").latencyMs, c.median) << c.answers.size() << " answers";
  }
}

TEST_F(ManagerTest, UnsupportedAndInconclusiveNodes) {
  manager().updateNodes({node("a"), node("c", 0), node("d")}, "net");
  // Only a gets a figure. The port 0 that unsupported uses by default matches the target of c,
  // which has no valid port.
  finishLast(Round().ok("a", 40).unsupported("c").inconclusive("d"));
  EXPECT_EQ(text("c"), std::nullopt) << "an unsupported node shows nothing";
  EXPECT_FALSE(manager().book().missCounts.contains("c"));
  EXPECT_EQ(text("d"), "--") << "a local failure is no miss";
  EXPECT_FALSE(manager().book().missCounts.contains("d"));
}

// ---- rounds

TEST_F(ManagerTest, ProbeNowWithoutSupersedeJoinsTheRunningRound) {
  manager().updateNodes({node("a")}, "net");
  // The list change has started a round, so both requests attach to it. Their futures become ready
  // together when that round ends.
  auto first = manager().probeNow("tray_menu_opened");
  auto second = manager().probeNow("tick");
  EXPECT_EQ(calls(), 1u);
  EXPECT_FALSE(first.isReady());
  finishLast(Round().ok("a", 40));
  EXPECT_TRUE(first.isReady());
  EXPECT_TRUE(second.isReady());
  EXPECT_TRUE(manager().hasCompletedRoundFor("net"));
}

TEST_F(ManagerTest, ASupersededRoundIsNeverApplied) {
  manager().updateNodes({node("a")}, "net");
  // The second argument makes the request replace the running round instead of joining it, so the
  // prober sees one cancel and a second call.
  manager().probeNow("again", true);
  EXPECT_EQ(prober_->cancels, 1);
  ASSERT_EQ(calls(), 2u);
  // A cancelled round may still report. Its partial and its final answer, both 99 ms, must not
  // reach the samples or end the newer round.
  prober_->partial(0, Round().ok("a", 99));
  prober_->finish(0, Round().ok("a", 99));
  loop_.drain();
  EXPECT_FALSE(manager().samples().contains("a"));
  EXPECT_TRUE(manager().roundRunning()) << "the newer round still runs";
  finishLast(Round().ok("a", 40));
  EXPECT_EQ(manager().sampleFor("a").latencyMs, 40);
  EXPECT_FALSE(manager().roundRunning());
}

TEST_F(ManagerTest, ARoundWhoseEpochMovedChangesNothing) {
  manager().updateNodes({node("a")}, "net");
  // The mode change makes the running round outdated. Its answers are thrown away, but its end
  // still clears the running state, or later requests would join a dead round.
  manager().setProbeMode(NodeLatencyProbeMode::suspended, "connecting", "");
  prober_->partial(0, Round().ok("a", 40));
  finishLast(Round().ok("a", 40));
  EXPECT_FALSE(manager().samples().contains("a"));
  EXPECT_FALSE(manager().hasCompletedRoundFor("net"));
  EXPECT_FALSE(manager().roundRunning());
  EXPECT_EQ(calls(), 1u) << "no re-run while suspended";
}

TEST_F(ManagerTest, AFailedRoundKeepsTheSamples) {
  manager().updateNodes({node("a")}, "net");
  finishLast(Round().ok("a", 40));
  manager().probeNow("test");
  // The numbers are call indexes: 0 was the round of the list change, 1 the first request here and
  // 2 the second. Each failure ends its round, so the next request starts a new one.
  prober_->timeOut(1);
  loop_.drain();
  manager().probeNow("test");
  prober_->fail(2);
  loop_.drain();
  EXPECT_EQ(lines_.filter("round failed"),
            QStringList({"node latency round failed kind=timeout", "node latency round failed kind=unknown"}));
  EXPECT_EQ(manager().sampleFor("a").latencyMs, 40);
  EXPECT_FALSE(manager().roundRunning());
}

TEST_F(ManagerTest, ModesDecideWhetherAndHowToProbe) {
  manager().updateNodes({node("a")}, "net");
  finishLast(Round().ok("a", 40));

  manager().setProbeMode(NodeLatencyProbeMode::suspended, "connecting", "");
  EXPECT_EQ(lines_.last(), "node latency mode=suspended reason=connecting");
  EXPECT_EQ(manager().timerInterval(), std::nullopt);
  // While suspended, a request returns a future that is already complete, so callers never wait
  // for a round that will not come.
  EXPECT_TRUE(manager().probeNow("tick").isReady());
  EXPECT_FALSE(manager().probeContext().allowed);
  // Long enough for three ordinary ticks, none of which may fire.
  loop_.advance(90s);
  EXPECT_EQ(calls(), 1u);
  EXPECT_EQ(manager().sampleFor("a").latencyMs, 40) << "samples survive mode changes";

  // Leaving suspension probes at once, and the tunnel address reaches the prober through the
  // bypass options. Other users of the probe context get the same address.
  manager().setProbeMode(NodeLatencyProbeMode::bypassTunnel, "connected", "10.8.0.2");
  ASSERT_EQ(calls(), 2u);
  EXPECT_EQ(manager().lastProbeReason(), "mode_bypassTunnel");
  ASSERT_TRUE(prober_->last()->bypass);
  EXPECT_EQ(prober_->last()->bypass->tunnelAddress, "10.8.0.2");
  const auto context = manager().probeContext();
  EXPECT_TRUE(context.allowed);
  ASSERT_TRUE(context.bypass);
  EXPECT_EQ(context.bypass->tunnelAddress, "10.8.0.2");
  finishLast(Round().ok("a", 40));

  // The previous round has ended, so an unchanged count means that nothing was started, not that a
  // running round was joined.
  manager().setProbeMode(NodeLatencyProbeMode::bypassTunnel, "connected", "10.8.0.2");
  EXPECT_EQ(calls(), 2u) << "nothing changed";
  manager().setProbeMode(NodeLatencyProbeMode::direct, "idle", "");
  EXPECT_FALSE(prober_->last()->bypass);
  EXPECT_EQ(manager().probeContext().allowed, true);
  EXPECT_FALSE(manager().probeContext().bypass);
  EXPECT_EQ(manager().timerInterval(), NodeLatencyManager::kTickInterval);
}

TEST_F(ManagerTest, BypassUnavailableStopsProbingUntilTheModeChangesOrSamplesAreInvalidated) {
  manager().updateNodes({node("a")}, "net");
  finishLast(Round().ok("a", 40));
  manager().setProbeMode(NodeLatencyProbeMode::bypassTunnel, "connected", "10.8.0.2");
  // This outcome concerns the local machine and not the nodes, so the earlier samples stay. It
  // also removes the timer and closes the probe context.
  finishLast(Round().bypassUnavailable());
  EXPECT_EQ(warnings_, QStringList({"|node latency bypass unavailable, stop probing until disconnect"}));
  EXPECT_TRUE(manager().bypassUnavailable());
  EXPECT_EQ(manager().timerInterval(), std::nullopt);
  EXPECT_FALSE(manager().probeContext().allowed);
  EXPECT_EQ(manager().sampleFor("a").latencyMs, 40);
  const auto before = calls();
  // Neither a new watcher nor another tunnel address within the same mode lifts the block.
  manager().addWatcher("tray_menu");
  manager().setProbeMode(NodeLatencyProbeMode::bypassTunnel, "tunnel_ip", "10.8.0.3");
  loop_.advance(90s);
  EXPECT_EQ(calls(), before) << "no round, no timer";

  // Invalidating clears the block and probes again. The next failure starts a new episode and
  // therefore warns a second time.
  manager().invalidateSamples();
  EXPECT_FALSE(manager().bypassUnavailable());
  EXPECT_EQ(manager().lastProbeReason(), "invalidate_network_changed");
  finishLast(Round().bypassUnavailable());
  EXPECT_EQ(warnings_.size(), 2) << "once per episode";
  manager().setProbeMode(NodeLatencyProbeMode::direct, "disconnected", "");
  EXPECT_EQ(manager().lastProbeReason(), "mode_direct");
  // The watcher added during the block was remembered, so the short interval applies as soon as
  // probing resumes.
  EXPECT_EQ(manager().timerInterval(), NodeLatencyManager::kWatchedTickInterval);
}

TEST_F(ManagerTest, WatchersSwitchTheTimerBetween30And3Seconds) {
  manager().updateNodes({node("a")}, "net");
  finishLast(Round().ok("a", 40));
  EXPECT_EQ(manager().timerInterval(), 30s);
  // One full interval without watchers gives exactly one more round, with the reason "tick".
  loop_.advance(30s);
  ASSERT_EQ(calls(), 2u);
  EXPECT_EQ(manager().lastProbeReason(), "tick");
  finishLast(Round().ok("a", 40));

  manager().addWatcher("home_node_dropdown");
  EXPECT_EQ(calls(), 3u) << "probes at once";
  EXPECT_EQ(manager().lastProbeReason(), "watcher_home_node_dropdown");
  EXPECT_EQ(manager().timerInterval(), 3s);
  finishLast(Round().ok("a", 40));
  manager().addWatcher("home_node_dropdown");
  EXPECT_EQ(calls(), 3u) << "a present key adds nothing";
  loop_.advance(3s);
  EXPECT_EQ(calls(), 4u);
  loop_.advance(3s);
  EXPECT_EQ(calls(), 4u) << "a tick during a round joins it";
  finishLast(Round().ok("a", 40));

  // The short interval holds as long as at least one key is left. Removing a key that is not there
  // changes nothing.
  manager().addWatcher("tray_menu");
  manager().removeWatcher("tray_menu");
  EXPECT_EQ(manager().timerInterval(), 3s);
  manager().removeWatcher("home_node_dropdown");
  EXPECT_EQ(manager().timerInterval(), 30s);
  manager().removeWatcher("home_node_dropdown");
  EXPECT_EQ(manager().timerInterval(), 30s);
}

TEST_F(ManagerTest, MissingNodesRefreshTheListAtTheLaddersPace) {
  int refreshes = 0;
  std::vector<qint64> at;
  manager().setRefreshNodes([&] { return answerTrue(&refreshes, &at, &loop_.clock()); });
  bool bLost = false;
  // Rounds answer themselves here. Node a misses every time and keeps the refreshes coming, while
  // b answers until the test switches it off.
  prober_->autoAnswer = [&](const auto&) -> std::optional<NodeLatencyRound> {
    Round round;
    round.miss("a");
    if (bLost) {
      round.miss("b");
    } else {
      round.ok("b", 20);
    }
    return round;
  };
  manager().addWatcher("tray_menu");  // a round every 3 s
  manager().updateNodes({node("a"), node("b")}, "net");
  loop_.advance(200s);
  ASSERT_GE(at.size(), 7u);
  // A refresh goes out when a round reports a missing node, and rounds come every 3 s. A gap may
  // therefore exceed its wait by up to 3 s: a 5 s wait is over at the 6 s round.
  const std::vector<qint64> waits = {5000, 10000, 15000, 30000, 60000, 60000};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    const qint64 gap = at[i + 1] - at[i];
    EXPECT_GE(gap, waits[i]) << i;
    EXPECT_LT(gap, waits[i] + 3000) << i;
  }
  EXPECT_TRUE(lines_.contains("node latency miss refresh done nextInSec=60"));

  // b answered before; once it is lost too (two misses), the next refresh may
  // come 5 s after the last instead of waiting out the 60 s step.
  const std::size_t before = at.size();
  // Node b times out at its second miss. With a round every 3 s, that is at most 6 s from here,
  // which gives the bound below.
  const qint64 lostAt = loop_.clock().wallNowMs();
  bLost = true;
  loop_.advance(15s);
  EXPECT_TRUE(lines_.contains("node latency miss refresh restart"));
  ASSERT_GT(at.size(), before);
  EXPECT_LE(at[before] - lostAt, 6000) << "at b's second miss";
  EXPECT_GE(at[before] - at[before - 1], 5000);
  if (at.size() > before + 1) {
    EXPECT_GE(at[before + 1] - at[before], 5000) << "the ladder starts again from its first step";
  }
}

// ---- warm-up and priming

TEST_F(ManagerTest, WarmupJoinsAMatchingRoundAndWaitsAtMost2300ms) {
  manager().updateNodes({node("a")}, "net");
  // The warm-up finds a running round with the same targets and window and waits for it instead of
  // starting its own.
  auto warmup = manager().ensureRoundForCurrentTargets();
  EXPECT_EQ(calls(), 1u) << "joined the targets' own round";
  finishLast(Round().ok("a", 40));
  EXPECT_TRUE(loop_.run(std::move(warmup)));
  EXPECT_TRUE(loop_.run(manager().ensureRoundForCurrentTargets()));
  EXPECT_EQ(calls(), 1u) << "a completed round needs no warm-up";

  // The new port voids the completed round, so the next warm-up has something to wait for again.
  manager().updateNodes({node("a", 7001)}, "net");  // 1.5 s round of the new targets
  manager().probeNow("slow", true, 5s);              // another window: not joinable
  const auto cancels = prober_->cancels;
  const kit::MonoTime started = loop_.now();
  // The running round has a 5 s window, so the warm-up replaces it. Nobody answers the new one,
  // and the warm-up gives up after 2300 ms without cancelling it.
  EXPECT_TRUE(loop_.run(manager().ensureRoundForCurrentTargets()));
  EXPECT_EQ(prober_->cancels, cancels + 1);
  EXPECT_EQ(manager().lastProbeReason(), "warmup");
  EXPECT_EQ(loop_.now() - started, 2300ms);
  EXPECT_EQ(lines_.last(), "node latency warmup skipped kind=timeout");
  EXPECT_TRUE(manager().roundRunning()) << "the round itself goes on";
}

TEST_F(ManagerTest, WarmupDoesNothingWhileSuspended) {
  manager().updateNodes({node("a")}, "net");
  manager().setProbeMode(NodeLatencyProbeMode::suspended, "connecting", "");
  // The limit of 0 ms proves that the call returns without waiting. The single call is the round
  // of the list change.
  EXPECT_TRUE(loop_.run(manager().ensureRoundForCurrentTargets(), 0ms));
  EXPECT_EQ(calls(), 1u);
}

TEST_F(ManagerTest, PrimeSkippedTimedOutOrUnavailable) {
  // Skipped: nothing to probe, or probing not allowed; the ids are there at once.
  EXPECT_TRUE(loop_.run(manager().primeNetwork("other", {}), 0ms));
  // Probing was allowed here, so the empty node list alone caused the skip.
  EXPECT_EQ(lines_.last(), "node latency prime skipped nodes=0 probing=true");
  manager().setProbeMode(NodeLatencyProbeMode::suspended, "connecting", "");
  EXPECT_TRUE(loop_.run(manager().primeNetwork("other", {node("x"), node("y")}), 0ms));
  EXPECT_EQ(lines_.last(), "node latency prime skipped nodes=2 probing=false");
  // A skipped prime still lists its nodes. Latency and time are both 0, since nothing was
  // measured.
  EXPECT_EQ(manager().probeInfoEntriesFor("other"),
            (std::vector<NodeProbeInfoEntry>{{"x", 0, 0}, {"y", 0, 0}}));

  // Timed out: the answers collected so far count.
  manager().setProbeMode(NodeLatencyProbeMode::direct, "idle", "");
  // The prime starts its round at once, so the partial below goes to the newest call.
  auto prime = manager().primeNetwork("other", {node("x"), node("y")});
  prober_->partial(calls() - 1, Round().ok("x", 25));
  // No final answer is scripted, so the prime ends at its own 2300 ms limit. The answer of x is
  // kept, and y gets latency 0 with the time of that end.
  EXPECT_TRUE(loop_.run(std::move(prime)));
  EXPECT_EQ(lines_.last(), "node latency prime failed kind=timeout ok=1 elapsedMs=2300");
  EXPECT_EQ(manager().probeInfoEntriesFor("other"),
            (std::vector<NodeProbeInfoEntry>{{"x", 25, wallSeconds()}, {"y", 0, wallSeconds()}}));

  // Bypass unavailable: the empty prime stays.
  manager().setProbeMode(NodeLatencyProbeMode::bypassTunnel, "connected", "10.8.0.2");
  // The new prime replaces the earlier one of the same network, so the 25 ms of x must not show up
  // again.
  prime = manager().primeNetwork("other", {node("x")});
  finishLast(Round().bypassUnavailable());
  EXPECT_TRUE(loop_.run(std::move(prime)));
  EXPECT_EQ(lines_.last(), "node latency prime bypass unavailable");
  EXPECT_EQ(manager().probeInfoEntriesFor("other"), (std::vector<NodeProbeInfoEntry>{{"x", 0, 0}}));
}

TEST_F(ManagerTest, PrimeTakesTheSmallestAnswerPerNodeAndASupersedingRoundEmptiesIt) {
  // Node x is probed on two ports and y on one, so the log counts three targets and two answers.
  // Per node the smaller figure wins: min(30, 20) = 20.
  Node twoPorts = node("x");
  twoPorts.add_probeports(7000);
  twoPorts.add_probeports(7001);
  auto prime = manager().primeNetwork("other", {twoPorts, node("y")});
  loop_.advance(40ms);
  finishLast(Round().ok("x", 30, 7000).ok("x", 20, 7001).miss("y"));
  EXPECT_TRUE(loop_.run(std::move(prime)));
  EXPECT_EQ(lines_.last(), "node latency prime nodes=3 ok=2 elapsedMs=40");
  EXPECT_EQ(manager().probeInfoEntriesFor("other"),
            (std::vector<NodeProbeInfoEntry>{{"x", 20, wallSeconds()}, {"y", 0, wallSeconds()}}));

  manager().updateNodes({node("a")}, "net");
  finishLast(Round().ok("a", 40));
  prime = manager().primeNetwork("other", {node("x")});
  const auto cancels = prober_->cancels;
  // A replacing round cancels the prime's probes too, because both run on the same prober.
  manager().probeNow("again", true);
  EXPECT_EQ(prober_->cancels, cancels + 1) << "the prime shares the prober";
  // The prime's call is now the second newest, behind the round that replaced it.
  prober_->finish(calls() - 2, Round());  // what a cancelled round answers
  EXPECT_TRUE(loop_.run(std::move(prime)));
  EXPECT_EQ(manager().primed()->latencies.size(), 0u);
  // The round did run, so the entry carries a time, unlike the 0 of a skipped prime.
  EXPECT_EQ(manager().probeInfoEntriesFor("other"), (std::vector<NodeProbeInfoEntry>{{"x", 0, wallSeconds()}}));
}

TEST_F(ManagerTest, ANewNodeListOfThePrimedNetworkDropsItsPrime) {
  manager().updateNodes({node("a")}, "net");
  finishLast(Round().ok("a", 40));
  auto prime = manager().primeNetwork("net", {node("x")});
  finishLast(Round().ok("x", 12));
  EXPECT_TRUE(loop_.run(std::move(prime)));
  ASSERT_TRUE(manager().primed());

  manager().updateNodes({node("a")}, "net");  // the same list: the prime stays
  ASSERT_TRUE(manager().primed());
  // Another list for the primed network makes the prime outdated, as its figures belong to the
  // nodes known before.
  manager().updateNodes({node("a"), node("b")}, "net");
  EXPECT_FALSE(manager().primed());
  finishLast(Round().ok("a", 40).ok("b", 41));

  // A prime of another network outlives the current network's changes.
  prime = manager().primeNetwork("other", {node("y")});
  finishLast(Round().ok("y", 9));
  EXPECT_TRUE(loop_.run(std::move(prime)));
  // The current network changes here, but the prime belongs to "other" and is left alone.
  manager().updateNodes({node("a")}, "net");
  ASSERT_TRUE(manager().primed());
  EXPECT_EQ(manager().primed()->networkId, "other");
}

// ---- probe info

TEST_F(ManagerTest, ProbeInfoTable) {
  manager().updateNodes({node("a"), node("b")}, "net");
  // Moves the clock so that the time of the round differs from the start of the test.
  loop_.advance(2s);
  finishLast(Round().ok("a", 40).miss("b"));
  const qint64 roundAt = wallSeconds();
  loop_.advance(5s);
  // The result is not awaited, since the call has already started the round that finishLast
  // answers.
  manager().primeNetwork("primed", {node("x")});
  finishLast(Round().ok("x", 12, 7000));
  const qint64 primedAt = wallSeconds();

  struct Case {
    const char* what;
    std::string network;
    std::vector<NodeProbeInfoEntry> want;
  };
  // Each network keeps the time of its own round, 5 s apart. A network that is neither current nor
  // primed has no entries.
  const std::vector<Case> fresh = {
      {"current network, complete", "net", {{"a", 40, roundAt}, {"b", 0, roundAt}}},
      {"primed network", "primed", {{"x", 12, primedAt}}},
      {"neither", "third", {}},
  };
  for (const Case& c : fresh) {
    EXPECT_EQ(manager().probeInfoEntriesFor(c.network), c.want) << c.what;
  }

  loop_.advance(25s);  // the answer is 30 s old now; the tick's round stays open
  EXPECT_EQ(manager().probeInfoEntriesFor("net"),
            (std::vector<NodeProbeInfoEntry>{{"a", 0, roundAt}, {"b", 0, roundAt}}))
      << "stale history: latency 0 with the last round's time";

  // The prime fills in until the network's first own round has ended. The former network is now
  // neither current nor primed, so its entries are gone.
  manager().updateNodes({node("x")}, "primed");  // the primed network becomes current, no round yet
  EXPECT_EQ(manager().probeInfoEntriesFor("primed"), (std::vector<NodeProbeInfoEntry>{{"x", 12, primedAt}}));
  EXPECT_TRUE(manager().probeInfoEntriesFor("net").empty());

  // The same entry in message form, where the latency becomes a floating point number.
  const auto infos = manager().probeInfoSnapshotFor("primed");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].servicenodeid(), "x");
  EXPECT_EQ(infos[0].latency(), 12.0);
  EXPECT_EQ(infos[0].measureat(), primedAt);
  EXPECT_EQ(infos[0].port(), 0) << "port and state belong to the sweep's entries";
  EXPECT_TRUE(infos[0].state().empty());

  const uiengine::ValueList payload = manager().probeInfoChannelPayloadFor("primed");
  ASSERT_EQ(payload.size(), 1u);
  ASSERT_TRUE(payload[0].map());
  const uiengine::ValueMap& map = *payload[0].map();
  EXPECT_EQ(*map.find("serviceNodeId")->string(), "x");
  // The kinds are checked apart from the values: a whole number such as 12 must still travel as a
  // float, and the time as an integer.
  EXPECT_EQ(map.find("latency")->kind(), uiengine::ValueKind::Float64);
  EXPECT_EQ(map.find("latency")->toDouble(), 12.0);
  EXPECT_EQ(map.find("measureAt")->kind(), uiengine::ValueKind::Int64);
  EXPECT_EQ(map.find("measureAt")->toInt(), primedAt);
}

}  // namespace
}  // namespace connection
