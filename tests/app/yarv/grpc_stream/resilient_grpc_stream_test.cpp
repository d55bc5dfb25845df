// The self-healing control stream on virtual time: watchdogs, back-off, outage and
// recovery calls, reconnects on demand, stops in the middle of a connect, and
// owner callbacks that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/yarv/grpc_stream/control_stream_action.h"
#include "app/yarv/grpc_stream/resilient_grpc_stream.h"
#include "tests/support/grpc_stream/scripted_stream_transport.h"
#include "tests/support/kit/virtual_loop.h"

using namespace std::chrono_literals;
using yarv::ControlStreamMessage;

namespace {

using Stream = yarv::ResilientGrpcStream<ControlStreamMessage>;

// Plays scripted channels and streams against the reconnecting control stream and checks what it
// tells its owner, and when. The fixture's callbacks write time-stamped entries into events and
// its log sink fills lines; tests compare both with the channels and streams the scripted
// transport has handed out. A test calls start(), makes the latest stream send, end or fail, and
// advances the virtual loop to the moment a watchdog or retry is due. Tests that start the stream
// more than once stop it in between, because they reuse one stream object.
ControlStreamMessage message(ControlStreamMessage::Action action) {
  ControlStreamMessage m;
  m.set_action(action);
  return m;
}

class ResilientStreamTest : public ::testing::Test {
 protected:
  ResilientStreamTest() {
    connection::ConnectionLog log;
    log.line = [this](connection::LogLevel, const std::string& tag, const std::string& text) {
      EXPECT_EQ(tag, "grpc.resilient");
      // The line is stored before the sink may throw, so a test can still find the line that
      // caused the failure.
      lines.push_back(text);
      // A log sink that fails, the one way a queued operation itself can fail.
      if (!failingLine.empty() && text.rfind(failingLine, 0) == 0) throw std::runtime_error("log sink gone");
    };
    stream = Stream::make({"net-1", "node-1", "group", "wg-key", false}, transport.channelFactory(),
                          transport.streamFactory(), nullptr, nullptr, log);
  }

  // Stops the stream while the fixture is whole. events and lines are declared after stream and so
  // are destroyed before it, yet the callbacks and the log sink write to them.
  ~ResilientStreamTest() override {
    if (stream && !stream->isStopped()) loop.run(stream->stop());
  }

  // Whole seconds since the fixture was built, rounded down: 15999 ms still reads as 15.
  int seconds() const { return static_cast<int>((loop.now() - origin).count() / 1000); }
  void note(const std::string& what) { events.push_back(std::to_string(seconds()) + "s " + what); }

  Stream::Callbacks callbacks() {
    Stream::Callbacks c;
    c.onConnected = [this] { note("connected"); };
    c.onData = [this](const ControlStreamMessage& m) { note("data " + std::to_string(m.action())); };
    c.onDisconnected = [this]() -> kit::Task<void> {
      note("disconnected");
      co_return;
    };
    c.onError = [this](std::exception_ptr e, std::string) -> kit::Task<void> {
      note("error " + yarv::describeStreamError(e));
      co_return;
    };
    c.onReconnecting = [this](std::exception_ptr) { note("reconnecting"); };
    c.onRecovered = [this] { note("recovered"); };
    return c;
  }

  // Returns once the first connect has been tried. A true result does not mean connected: start
  // succeeds even when the channel is refused, and the retry then takes over.
  void start() { ASSERT_TRUE(loop.run(stream->start(callbacks()))); }

  std::string lineStartingWith(const std::string& prefix) const {
    auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return line == lines.end() ? std::string() : *line;
  }
  bool logged(const std::string& prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // The "s " that ends the time stamp is part of the search, so "connected" does not also count
  // "disconnected". What follows is open: "error" counts errors with whatever text.
  int count(const std::string& what) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const std::string& e) { return e.find("s " + what) != std::string::npos; }));
  }
  // Waits, second by second, for the next stream.
  void awaitNext() {
    const size_t seen = transport.streams.size();
    // Small steps stop the clock within a second of the new stream's appearance, well before its
    // own 15 s watchdog could fire. The limit of 120 s leaves ample room for the longest back-off
    // of 32 s.
    for (int i = 0; i < 120 && transport.streams.size() == seen; ++i) loop.advance(1s);
    ASSERT_GT(transport.streams.size(), seen);
  }
  void endAndAwaitNext() {
    transport.lastStream().finish();
    awaitNext();
  }

  testsupport::VirtualLoop loop;
  kit::MonoTime origin = loop.now();
  testsupport::ScriptedStreamTransport<ControlStreamMessage> transport;
  std::shared_ptr<Stream> stream;
  std::vector<std::string> events;
  std::vector<std::string> lines;
  std::string failingLine;
};

// "#0 <function> (<module>+0x<offset>)", one frame a line, numbered from 0.
void expectFramesNaming(const std::string& stack, const std::string& function) {
  ASSERT_EQ(stack.rfind("#0 ", 0), 0u) << stack;
  std::size_t frame = 0;
  bool named = false;
  for (std::size_t start = 0; start < stack.size(); ++frame) {
    std::size_t end = stack.find('\n', start);
    // The last frame may lack a line break; its end is then the end of the text, and start moves
    // past it, which ends the loop.
    if (end == std::string::npos) end = stack.size();
    const std::string line = stack.substr(start, end - start);
    EXPECT_EQ(line.rfind("#" + std::to_string(frame) + " ", 0), 0u) << stack;
    EXPECT_NE(line.find("+0x"), std::string::npos) << line;
    named = named || line.find(function) != std::string::npos;
    start = end + 1;
  }
  // One frame alone would not show a call path, so at least two are required.
  EXPECT_GE(frame, 2u) << stack;
  EXPECT_TRUE(named) << function << " is in no frame of\n" << stack;
}

TEST_F(ResilientStreamTest, SilentStreamTimesOutAfter15sAndReconnects2sLater) {
  start();
  EXPECT_EQ(events, std::vector<std::string>{"0s connected"});
  loop.advance(15s);
  EXPECT_TRUE(logged("handshake watchdog fired timeout=15s connectGeneration="));
  EXPECT_EQ(events, (std::vector<std::string>{"0s connected", "15s reconnecting",
                                              "15s error gRPC stream handshake timeout: no stream event for 15s"}));
  EXPECT_TRUE(transport.streams[0]->cancelled);
  // Stopping 1 ms short and then going on pins the delay to exactly 2 s.
  loop.advance(1999ms);
  EXPECT_EQ(transport.streams.size(), 1u);
  loop.advance(1ms);
  ASSERT_EQ(transport.streams.size(), 2u);
  // The old channel is closed by the new connect; a timer connect reports no "connected".
  EXPECT_EQ(transport.channels[0]->shutdowns, 1);
  EXPECT_EQ(count("connected"), 1);
  // Still silent: one outage, however many attempts.
  loop.advance(15s + 4s);
  // The second stream opens at 17 s and times out at 32 s. Its retry waits 4 s, so the third opens
  // at 36 s, exactly where the clock now stands.
  EXPECT_EQ(transport.streams.size(), 3u);
  EXPECT_EQ(count("reconnecting"), 1);
  // A stats message ends the outage; a new stream alone did not, as nothing had been recovered
  // until now.
  transport.lastStream().push(message(ControlStreamMessage::ACTION_UPDATE_STATS));
  EXPECT_EQ(count("recovered"), 1);
}

TEST_F(ResilientStreamTest, DisconnectMessagesAreDeliveredButNeitherArmTheIdleWatchdogNorEndAnOutage) {
  start();
  // The messages are 10 s apart and the loop lasts 40 s, longer than both the 15 s handshake limit
  // and the 20 s idle limit, so either watchdog would have fired if armed.
  for (int i = 0; i < 4; ++i) {
    transport.lastStream().push(message(ControlStreamMessage::ACTION_DISCONNECT));
    loop.advance(10s);
  }
  EXPECT_EQ(count("data 2"), 4);
  EXPECT_EQ(count("error"), 0);  // no handshake time-out after a message, no idle watchdog

  transport.lastStream().fail("broken");  // delay 2 s
  loop.advance(2s);
  transport.lastStream().push(message(ControlStreamMessage::ACTION_DISCONNECT));
  EXPECT_EQ(count("recovered"), 0);
  transport.lastStream().fail("broken again");  // no reset: 4 s
  loop.advance(3999ms);
  EXPECT_EQ(transport.streams.size(), 2u);
  loop.advance(1ms);
  EXPECT_EQ(transport.streams.size(), 3u);
  EXPECT_EQ(count("reconnecting"), 1);
  EXPECT_EQ(count("data 2"), 5);
}

TEST_F(ResilientStreamTest, IdleWatchdogFires20sAfterTheLastMessageOnceConnectWasSeen) {
  start();
  transport.lastStream().push(message(ControlStreamMessage::ACTION_CONNECT));
  loop.advance(10s);
  transport.lastStream().push(message(ControlStreamMessage::ACTION_UPDATE_STATS));  // re-arms
  // Now 29 s after the start. Counted from the first message the idle limit would have passed at
  // 20 s, so silence here proves that the second message moved it to 30 s.
  loop.advance(19s);
  EXPECT_EQ(count("error"), 0);
  loop.advance(1s);
  EXPECT_EQ(count("error gRPC stream idle timeout: no onData for 20s"), 1);
  EXPECT_EQ(count("reconnecting"), 1);
  loop.advance(2s);
  EXPECT_EQ(transport.streams.size(), 2u);
}

// Every connect fails at once: the waits between channel requests are the back-off.
TEST_F(ResilientStreamTest, BackoffDoublesTo32sRestartsAfterAMessageAndAfterASleep) {
  std::vector<kit::MonoTime> requests;
  // Notes the virtual time of each stream, the first being that of start(). Eight streams
  // therefore give the seven gaps compared below.
  transport.onStreamCreated = [&] { requests.push_back(loop.now()); };
  start();
  auto gaps = [&] {
    std::vector<int> out;
    for (size_t i = 1; i < requests.size(); ++i) out.push_back(int((requests[i] - requests[i - 1]).count() / 1000));
    return out;
  };
  // A stream that ends at once, seven times.
  for (int i = 0; i < 7; ++i) endAndAwaitNext();
  EXPECT_EQ(gaps(), (std::vector<int>{2, 4, 8, 16, 32, 32, 32}));
  EXPECT_EQ(count("disconnected"), 1);  // only the connect of start reports its end

  transport.lastStream().push(message(ControlStreamMessage::ACTION_UPDATE_STATS));
  // The earlier times are dropped and the present moment becomes the base, so the first gap
  // measures the wait after the stream that received a message.
  requests.clear();
  requests.push_back(loop.now());
  endAndAwaitNext();
  transport.lastStream().finish();  // a 4 s wait, in which the machine sleeps 90 s
  // The gap across the sleep is still 4 s because loop.now() does not count suspended time; the
  // sleep shows in the restarted back-off instead.
  loop.clock().suspend(90s);
  awaitNext();
  endAndAwaitNext();  // the count started again: 4 s, not 8 s
  EXPECT_EQ(gaps(), (std::vector<int>{2, 4, 4}));
}

TEST_F(ResilientStreamTest, ReconnectNowCutsA32sWaitShortAndResetsTheBackoffWhenAsked) {
  struct Case {
    bool reset;
    bool notify;
    int nextDelay;
  };
  for (const Case c : {Case{true, true, 2}, Case{false, false, 32}}) {
    SCOPED_TRACE(c.reset);
    events.clear();
    start();
    // Five ended streams use up the waits of 2, 4, 8, 16 and 32 s, so the next end starts a wait
    // at the cap.
    for (int i = 0; i < 5; ++i) endAndAwaitNext();
    transport.lastStream().finish();  // now inside a 32 s wait
    const size_t before = transport.streams.size();
    const kit::MonoTime asked = loop.now();
    ASSERT_TRUE(loop.run(stream->reconnectNow({.notifyReconnecting = c.notify, .resetBackoff = c.reset})));
    // The connect happens at the very moment it was asked for, without using up the remaining
    // wait.
    EXPECT_EQ(loop.now(), asked);
    EXPECT_EQ(transport.streams.size(), before + 1);
    EXPECT_EQ(count("connected"), 2);  // reconnectNow reports its connect
    transport.lastStream().push(message(ControlStreamMessage::ACTION_DISCONNECT));  // no watchdog, no reset
    loop.advance(40s);  // the cancelled timer does not connect again
    EXPECT_EQ(transport.streams.size(), before + 1);
    transport.lastStream().fail("down");
    const size_t failedAt = transport.streams.size();
    // With the reset the next failure waits 2 s again; without it the back-off stays at its cap of
    // 32 s. The two steps around the due time exclude an earlier and a later retry.
    loop.advance(kit::Duration(std::chrono::seconds(c.nextDelay)) - 1ms);
    EXPECT_EQ(transport.streams.size(), failedAt);
    loop.advance(1ms);
    EXPECT_EQ(transport.streams.size(), failedAt + 1);
    loop.run(stream->stop());
  }
}

TEST_F(ResilientStreamTest, ReconnectNowDuringATimerConnectOnlyJoinsIt) {
  start();
  // Set after start(), so it slows the timer's connect and not the first one. That connect begins
  // at 2 s and waits for its stream until 7 s.
  transport.streamDelay = 5s;
  transport.lastStream().fail("down");
  loop.advance(3s);  // the timer's connect waits for its stream
  auto first = stream->reconnectNow();
  auto second = stream->reconnectNow();
  ASSERT_TRUE(loop.run(std::move(first)));
  ASSERT_TRUE(loop.run(std::move(second)));
  // The first stream and the timer's: neither reconnectNow opened one of its own, and both
  // reported success once the shared connect was done.
  EXPECT_EQ(transport.streams.size(), 2u);
  EXPECT_TRUE(logged("reconnectNow coalesced: connect already in flight"));
  EXPECT_TRUE(transport.lastStream().listening);
}

TEST_F(ResilientStreamTest, StopInTheMiddleOfAConnectClosesItsChannelAndSilencesTheHandlers) {
  struct Case {
    const char* step;
    kit::Duration channelDelay;
    kit::Duration streamDelay;
    const char* reason;
  };
  // The connect is caught at two points: waiting for its channel, or holding a channel and waiting
  // for the stream. The shutdown reason in the log tells which stage noticed the stop.
  for (const Case c : {Case{"channel", 5s, 0s, "stale_channel"}, Case{"stream", 0s, 5s, "stale_stream"}}) {
    SCOPED_TRACE(c.step);
    lines.clear();
    events.clear();
    start();
    transport.channelDelay = c.channelDelay;
    transport.streamDelay = c.streamDelay;
    transport.lastStream().fail("down");
    loop.advance(3s);  // the timer's connect is waiting
    const size_t channels = transport.channels.size();
    ASSERT_TRUE(loop.run(stream->stop()));
    EXPECT_TRUE(logged(std::string("channel shutdown ok reason=") + c.reason));
    // In the stream case the channel was already there when the count was taken. A channel that
    // turns up after it belongs to nobody any more and must be shut down exactly once.
    if (transport.channels.size() > channels) EXPECT_EQ(transport.channels.back()->shutdowns, 1);
    const auto seen = events.size();
    // A minute exceeds the longest back-off, so a retry left behind by the stop would be seen as a
    // new event.
    loop.advance(60s);
    EXPECT_EQ(events.size(), seen);
    EXPECT_FALSE(stream->hasRecentMessage());
    // Cleared for the next case, whose start() would otherwise wait too.
    transport.channelDelay = transport.streamDelay = 0s;
  }
}

TEST_F(ResilientStreamTest, FailingOwnerCallbacksAreLoggedAndTheStreamGoesOn) {
  Stream::Callbacks c;
  c.onReconnecting = [](std::exception_ptr) { throw std::runtime_error("outage boom"); };
  c.onRecovered = [] { throw std::runtime_error("recovery boom"); };
  c.onData = [](const ControlStreamMessage&) { throw std::runtime_error("data boom"); };
  // Fails a second after it was called, in the middle of the 2 s back-off. The retry still comes
  // on time, so the stream neither waits for this callback nor depends on its outcome.
  c.onError = [this](std::exception_ptr, std::string) -> kit::Task<void> {
    auto wait = kit::processClock().delay(1s);
    co_await wait;
    note("late error");
    throw std::runtime_error("late boom");
  };
  c.onDisconnected = []() -> kit::Task<void> { throw std::runtime_error("done boom"); };
  ASSERT_TRUE(loop.run(stream->start(std::move(c))));
  transport.lastStream().fail("down");
  EXPECT_TRUE(logged("onReconnecting callback failed error=outage boom"));
  loop.advance(1s);
  EXPECT_TRUE(logged("onError callback failed error=late boom"));
  loop.advance(1s);
  ASSERT_EQ(transport.streams.size(), 2u);
  transport.lastStream().push(message(ControlStreamMessage::ACTION_UPDATE_STATS));
  EXPECT_TRUE(logged("onRecovered callback failed error=recovery boom"));
  // The message counts as received although both callbacks it triggered threw.
  EXPECT_TRUE(stream->hasRecentMessage());
  ASSERT_TRUE(loop.run(stream->reconnectNow()));
  EXPECT_EQ(transport.streams.size(), 3u);
  EXPECT_TRUE(transport.lastStream().listening);
}

TEST_F(ResilientStreamTest, EveryFailureLineCarriesTheStackOfTheHandlerThatCaughtIt) {
  std::vector<std::string> givenStacks;
  Stream::Callbacks c;
  c.onReconnecting = [](std::exception_ptr) { throw std::runtime_error("outage boom"); };
  c.onRecovered = [] { throw std::runtime_error("recovery boom"); };
  c.onData = [](const ControlStreamMessage&) { throw std::runtime_error("data boom"); };
  c.onError = [&](std::exception_ptr, std::string stack) -> kit::Task<void> {
    givenStacks.push_back(stack);
    throw std::runtime_error("error boom");
  };
  c.onDisconnected = []() -> kit::Task<void> { throw std::runtime_error("done boom"); };
  ASSERT_TRUE(loop.run(stream->start(std::move(c))));
  // The silent stream times out, which makes onReconnecting and then onError throw. The message 2
  // s later, on the retried stream, does the same for onRecovered and onData.
  loop.advance(15s);  // handshake watchdog
  loop.advance(2s);
  transport.lastStream().push(message(ControlStreamMessage::ACTION_UPDATE_STATS));
  // Needed for the onDisconnected row: a stream opened by the retry timer would not report its
  // end.
  ASSERT_TRUE(loop.run(stream->reconnectNow()));  // a connect that reports connected and disconnected
  transport.lastStream().finish();
  failingLine = "stop begin";
  // A failure inside the queued stop is logged and also passed on to whoever awaits the stop.
  EXPECT_THROW(loop.run(stream->stop()), std::runtime_error);
  // The sink has to work again before the fixture's destructor, which may call stop() once more;
  // an exception leaving a destructor would end the process.
  failingLine.clear();

  const struct {
    std::string line;
    std::string handler;
  } cases[] = {
      {"onReconnecting callback failed error=outage boom stack=", "markReconnecting"},
      {"onRecovered callback failed error=recovery boom stack=", "markRecovered"},
      {"onData callback failed error=data boom stack=", "handleData"},
      {"onError callback failed error=error boom stack=", "guarded"},
      {"onDisconnected callback failed error=done boom stack=", "guarded"},
      {"lifecycle operation failed label=stop error=log sink gone stack=", "runTurn"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    const std::string line = lineStartingWith(row.line);
    ASSERT_FALSE(line.empty());
    // What follows the matched prefix is the stack itself, so its first characters must be "#0 ".
    expectFramesNaming(line.substr(row.line.size()), row.handler);
  }
  // The owner's error callback gets the stack where the watchdog gave up.
  ASSERT_FALSE(givenStacks.empty());
  // The first error of this test is the handshake time-out, hence front().
  expectFramesNaming(givenStacks.front(), "handshakeTimedOut");
}

TEST_F(ResilientStreamTest, HasRecentMessageCountsFromStartAndFromTheLastMessage) {
  start();
  EXPECT_TRUE(stream->hasRecentMessage());  // start counts as an event
  transport.lastStream().push(message(ControlStreamMessage::ACTION_UPDATE_STATS));
  // The limit lies between the two checks: 19 s after the message still counts as recent, 21 s
  // does not.
  loop.advance(19s);
  EXPECT_TRUE(stream->hasRecentMessage());
  loop.advance(2s);
  EXPECT_FALSE(stream->hasRecentMessage());
  transport.lastStream().push(message(ControlStreamMessage::ACTION_UPDATE_STATS));
  EXPECT_TRUE(stream->hasRecentMessage());
  loop.clock().suspend(25s);  // a sleep ages the last message
  EXPECT_FALSE(stream->hasRecentMessage());
  transport.lastStream().push(message(ControlStreamMessage::ACTION_UPDATE_STATS));
  transport.lastStream().fail("down");
  // The message has just arrived, but a failed stream loses its recent mark at once instead of
  // waiting for the age limit.
  EXPECT_FALSE(stream->hasRecentMessage());
}

TEST_F(ResilientStreamTest, AChannelThatWillNotCloseIsTerminated) {
  start();
  transport.lastChannel().hangShutdown = true;
  // The hanging shutdown does not block the stop: it times out in virtual time, the channel is
  // terminated instead, and stop still reports success.
  ASSERT_TRUE(loop.run(stream->stop()));
  EXPECT_TRUE(logged("channel shutdown timeout/fail reason=stop error=timeout"));
  EXPECT_TRUE(logged("channel terminate ok reason=stop"));
  EXPECT_EQ(transport.lastChannel().terminates, 1);
}

TEST_F(ResilientStreamTest, AFailedConnectIsLoggedReportedAndRetried) {
  // Refuses the connect of start() and the first retry at 2 s; the second retry, 4 s later, gets
  // through. A refused channel leads to no stream, so that one is the first in the list.
  transport.failChannels = 2;
  start();
  EXPECT_TRUE(logged("connect exception: channel refused"));
  EXPECT_EQ(events, (std::vector<std::string>{"0s reconnecting", "0s error channel refused"}));
  loop.advance(2s + 4s);
  ASSERT_EQ(transport.streams.size(), 1u);
  EXPECT_TRUE(transport.lastStream().listening);
}

}  // namespace
