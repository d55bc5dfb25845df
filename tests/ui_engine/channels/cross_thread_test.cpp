// The runner's side on its own thread: handlers run on the runner's thread, replies
// and events come back on the application's thread, in both directions.
#include <QThread>
#include <atomic>

#include "tests/ui_engine/channels/channel_fixture.h"
#include "ui_engine/channels/event_channel.h"
#include "ui_engine/channels/method_channel.h"

namespace uiengine {
namespace {

// Splits the linked pair of the base fixture: runner lives on runnerThread, application stays on
// the test's thread. Tests touch the runner's side through onRunner and let the answers arrive
// with pumpUntil.
class CrossThreadTest : public ChannelTest {
 protected:
  // The base links the two sides while both are still on this thread. The move comes last, because
  // Qt lets an object be moved only from the thread it lives on.
  void SetUp() override {
    ChannelTest::SetUp();
    runnerThread.start();
    runner.moveToThread(&runnerThread);
  }
  // The same rule makes the way back run on the runner's thread, which therefore must still have
  // its loop. Only then is the thread told to quit and waited for, since a QThread must not be
  // destroyed while it runs.
  void TearDown() override {
    // Back to this thread before the fixture destroys it.
    onRunner([this] { runner.moveToThread(mainThread); });
    runnerThread.quit();
    runnerThread.wait();
  }
  // Runs `f` on the runner's thread and waits for it.
  template <typename F>
  void onRunner(F f) {
    // The caller blocks until `f` is done, so `f` may use its locals by reference. Called on the
    // runner's thread itself, this would deadlock.
    QMetaObject::invokeMethod(&runner, f, Qt::BlockingQueuedConnection);
  }
  // Pumps this thread's loop until `done` or a generous number of rounds.
  template <typename Pred>
  void pumpUntil(Pred done) {
    // The limit turns an answer that never comes into a failed expectation instead of a test that
    // hangs.
    for (int i = 0; i < 100000 && !done(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      QThread::yieldCurrentThread();
    }
  }

  QThread* mainThread = QThread::currentThread();
  QThread runnerThread;
};

TEST_F(CrossThreadTest, EachSideRunsItsOwnWork) {
  // Atomic because the handler writes it on the runner's thread and this one reads it. The plain
  // variables further down are set by callbacks on this thread, inside pumpUntil.
  std::atomic<QThread*> handlerThread{nullptr};
  EventSink sink;
  onRunner([&] {
    MethodChannel(runner, "yarv/deep_link").setMethodCallHandler([&](MethodCall, MethodReply reply) {
      handlerThread = QThread::currentThread();
      reply.success(Value("yarv://open?v=1"));
    });
    EventChannel(runner, "power_events")
        .setStreamHandler({[&](const Value&, EventSink s) -> std::optional<PlatformError> {
                             // The copy is kept for the check after cancel; sink is used only on
                             // the runner's thread, also at the end.
                             sink = s;
                             // Sent before the handler has returned its answer to listen, and
                             // still expected to reach the listener.
                             s.success(Value("resume"));
                             return std::nullopt;
                           },
                           {}});
  });

  std::optional<MethodResult> result;
  QThread* replyThread = nullptr;
  MethodChannel(application, "yarv/deep_link").invokeMethod("startListening", Value(), [&](MethodResult r) {
    replyThread = QThread::currentThread();
    result = std::move(r);
  });
  std::vector<Value> events;
  QThread* eventThread = nullptr;
  auto subscription = EventChannel(application, "power_events").listen({[&](Value v) {
                                                                          eventThread = QThread::currentThread();
                                                                          events.push_back(std::move(v));
                                                                        },
                                                                        {},
                                                                        {}});
  pumpUntil([&] { return result.has_value() && !events.empty(); });

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->value(), Value("yarv://open?v=1"));
  EXPECT_EQ(handlerThread.load(), &runnerThread);
  EXPECT_EQ(replyThread, mainThread);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(eventThread, mainThread);

  // The runner calls the application too ("onUri").
  QThread* uriThread = nullptr;
  std::string uri;
  MethodChannel(application, "yarv/deep_link").setMethodCallHandler([&](MethodCall call, MethodReply reply) {
    uriThread = QThread::currentThread();
    uri = *call.arguments.string();
    reply.success();
  });
  // onRunner waits only for the call to be sent; the handler runs here once pumpUntil processes
  // events.
  onRunner([&] { MethodChannel(runner, "yarv/deep_link").invokeMethod("onUri", Value("orbelan://invite?code=1"), {}); });
  pumpUntil([&] { return !uri.empty(); });
  EXPECT_EQ(uri, "orbelan://invite?code=1");
  EXPECT_EQ(uriThread, mainThread);

  subscription.cancel();
  // The cancel has to cross to the other thread first, so the sink is asked again in each round
  // until it is inactive.
  pumpUntil([&] {
    bool stopped = false;
    onRunner([&] { stopped = !sink.active(); });
    return stopped;
  });
  // Emptied on the runner's thread, so that only an empty sink is left to be destroyed here.
  onRunner([&] { EXPECT_FALSE(sink.active()); sink = EventSink(); });
}

}  // namespace
}  // namespace uiengine
