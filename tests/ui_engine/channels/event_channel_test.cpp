// Event channels: listen and cancel reach the serving side, events arrive in order
// on the loop, error events and the end of stream, nothing after cancel.
#include "ui_engine/channels/event_channel.h"

#include <vector>

#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/ui_engine/channels/channel_fixture.h"
#include "ui_engine/channels/method_channel.h"

namespace uiengine {
namespace {

using testsupport::FakeEventSource;

class EventChannelTest : public ChannelTest {
 protected:
  // The handlers capture this and write into the fixture's members, so streams opened with
  // separate record() calls share the same lists, and the test must keep its fixture alive while
  // they run.
  EventHandlers record() {
    return EventHandlers{[this](Value v) { events.push_back(std::move(v)); },
                         [this](PlatformError e) { errors.push_back(std::move(e)); }, [this] { ++done; }};
  }
  std::vector<Value> events;
  std::vector<PlatformError> errors;
  int done = 0;
};

TEST_F(EventChannelTest, DeliversEventsErrorsAndEndOfStreamInOrder) {
  FakeEventSource source(runner, "wgstage");
  auto subscription = EventChannel(application, "wgstage").listen(record(), Value("args"));
  drain();
  ASSERT_TRUE(source.listening());
  EXPECT_EQ(source.lastListenArguments(), Value("args"));

  // All three are sent before the loop runs again, so the single drain below has to deliver them
  // in order. The error between the two events does not end the stream.
  source.emitEvent(Value("connecting"));
  source.emitError({"REGISTER_FAILED", "failed", Value()});
  source.emitEvent(Value("connected"));
  EXPECT_TRUE(events.empty()) << "delivered inside the sender's call";
  drain();
  EXPECT_EQ(events, (std::vector<Value>{Value("connecting"), Value("connected")}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, "REGISTER_FAILED");

  source.end();
  // Sent after the end on purpose: the count of 2 below is still "connecting" and "connected". The
  // subscription also turns inactive without a cancel() on the listener's side.
  source.emitEvent(Value("after end"));
  drain();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_FALSE(subscription.active());
}

TEST_F(EventChannelTest, NothingArrivesAfterCancel) {
  FakeEventSource source(runner, "power_events");
  auto subscription = EventChannel(application, "power_events").listen(record());
  drain();
  // Copied while the stream is live, so that the test can still send through it once the cancel
  // has been served.
  const auto staleSink = source.sink();

  source.emitEvent(Value("sleep"));  // in flight when the listener cancels
  // No drain lies between the event and this cancel, so the event is already under way and has to
  // be dropped before it reaches the handler.
  subscription.cancel();
  drain();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(source.cancelCount(), 1);
  EXPECT_FALSE(source.listening());

  staleSink.success(Value("resume"));  // a plug-in still holding its old sink
  drain();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(done, 0);
}

TEST_F(EventChannelTest, DestroyingTheSubscriptionCancels) {
  FakeEventSource source(runner, "grpc_stream");
  {
    // The inner scope ends the subscription's life while the source still exists. The cancel it
    // sends reaches the source only in the drain after the scope.
    auto subscription = EventChannel(application, "grpc_stream").listen(record());
    drain();
    EXPECT_TRUE(source.listening());
  }
  drain();
  EXPECT_EQ(source.cancelCount(), 1);
  EXPECT_FALSE(source.listening());
}

TEST_F(EventChannelTest, NewListenReplacesTheOldStream) {
  FakeEventSource source(runner, "wgstage");
  auto first = EventChannel(application, "wgstage").listen(record());
  drain();
  const auto firstSink = source.sink();
  // Declared before the newer subscription, whose handler refers to it, so it is destroyed after
  // that subscription.
  std::vector<Value> second;
  auto newer = EventChannel(application, "wgstage").listen({[&](Value v) { second.push_back(std::move(v)); }, {}, {}});
  drain();
  EXPECT_EQ(source.listenCount(), 2);
  EXPECT_EQ(source.cancelCount(), 1);  // the serving side ended the first stream
  EXPECT_FALSE(firstSink.active());

  source.emitEvent(Value("connected"));
  drain();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(second, std::vector<Value>{Value("connected")});

  first.cancel();  // must not take the newer listener's handler away
  source.emitEvent(Value("disconnected"));
  drain();
  EXPECT_EQ(second.size(), 2u);
}

TEST_F(EventChannelTest, RefusedOrUnservedListenEndsWithAnError) {
  FakeEventSource source(runner, "power_events");
  source.refuseListen({"CREATE_WINDOW_FAILED", "no window", Value()});
  auto refused = EventChannel(application, "power_events").listen(record());
  drain();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, "CREATE_WINDOW_FAILED");
  EXPECT_FALSE(refused.active());
  EXPECT_FALSE(source.listening());

  // No source serves this name. The errors list is shared with the refused stream, so this failure
  // is the second entry, errors[1].
  auto missing = EventChannel(application, "no_such_channel").listen(record());
  drain();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].code, kMissingPluginCode);
  EXPECT_FALSE(missing.active());
}

TEST_F(EventChannelTest, CancelWithoutAStreamIsAnError) {
  FakeEventSource source(runner, "wgstage");
  std::optional<MethodResult> result;
  // Sends the cancel by hand under the event channel's name, because without a listen there is no
  // subscription to send it. The source must not count it either.
  MethodChannel(application, "wgstage").invokeMethod("cancel", Value(), [&](MethodResult r) { result = r; });
  drain();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->kind(), MethodResult::Kind::Error);
  EXPECT_EQ(source.cancelCount(), 0);
}

}  // namespace
}  // namespace uiengine
