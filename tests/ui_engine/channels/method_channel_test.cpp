// Method channels: replies, errors, not implemented, missing plug-in, and that every
// answer arrives later on the loop rather than inside the call.
#include "ui_engine/channels/method_channel.h"

#include <optional>

#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/ui_engine/channels/channel_fixture.h"

namespace uiengine {
namespace {

using testsupport::FakePlugin;

class MethodChannelTest : public ChannelTest {
 protected:
  // Sends one call, checks that no answer came before the loop ran, then drains and returns the
  // answer, or an empty optional if none arrived. The callback writes to a local variable by
  // reference, so use this only where the drain brings the answer; a reply held longer would write
  // to a variable that is gone.
  std::optional<MethodResult> callAndDrain(const MethodChannel& channel, const std::string& method,
                                           const Value& arguments = Value()) {
    std::optional<MethodResult> result;
    channel.invokeMethod(method, arguments, [&](MethodResult r) { result = std::move(r); });
    EXPECT_FALSE(result.has_value()) << "answered inside the call";
    drain();
    return result;
  }
};

TEST_F(MethodChannelTest, PluginRecordsTheCallAndItsReplyComesBack) {
  FakePlugin plugin(runner, "wgcontrol");
  plugin.setReply("stop", Value(true));
  const MethodChannel channel(application, "wgcontrol");

  const auto result = callAndDrain(channel, "stop", ValueMap{{"preserveConnectionIntent", false}});

  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok());
  EXPECT_EQ(result->value(), Value(true));
  ASSERT_EQ(plugin.calls().size(), 1u);
  EXPECT_EQ(plugin.calls()[0].method, "stop");
  EXPECT_EQ(plugin.calls()[0].arguments, Value(ValueMap{{"preserveConnectionIntent", false}}));
}

TEST_F(MethodChannelTest, AnswersEachKindOfOutcome) {
  FakePlugin plugin(runner, "traffic_obfuscation");
  const PlatformError launchFailed{"LAUNCH_FAILED", "Failed to start process. Error code: 5", Value(5)};
  plugin.setReply("startObfuscation", launchFailed);
  plugin.setReply("unknown", NotImplemented{});
  plugin.queueReply("stopObfuscation", Value("Traffic obfuscation stopped"));
  plugin.setReply("stopObfuscation", Value("No running traffic obfuscation process found"));
  const MethodChannel channel(application, "traffic_obfuscation");

  struct Case {
    const char* method;
    MethodResult::Kind kind;
    Value value;
    std::string code;
  };
  const Case cases[] = {
      {"startObfuscation", MethodResult::Kind::Error, Value(), "LAUNCH_FAILED"},
      {"unknown", MethodResult::Kind::NotImplemented, Value(), kNotImplementedCode},
      {"stopObfuscation", MethodResult::Kind::Success, Value("Traffic obfuscation stopped"), ""},
      {"stopObfuscation", MethodResult::Kind::Success, Value("No running traffic obfuscation process found"), ""},
      {"anythingElse", MethodResult::Kind::Success, Value(), ""},  // default: null
  };
  for (const auto& c : cases) {
    const auto result = callAndDrain(channel, c.method);
    ASSERT_TRUE(result.has_value()) << c.method;
    EXPECT_EQ(result->kind(), c.kind) << c.method;
    // Value and error are read for every kind of outcome: the value is null unless the call
    // succeeded, and the error code is empty when it did.
    EXPECT_EQ(result->value(), c.value) << c.method;
    EXPECT_EQ(result->error().code, c.code) << c.method;
  }
  // The loop compares only the code. This second call compares the message and the details value 5
  // too, and shows that a set reply is not used up.
  const auto failed = callAndDrain(channel, "startObfuscation");
  EXPECT_EQ(failed->error(), launchFailed);
}

TEST_F(MethodChannelTest, NoHandlerIsAMissingPluginNotANotImplemented) {
  FakePlugin plugin(runner, "wgcontrol");
  plugin.unplug();
  const auto unplugged = callAndDrain(MethodChannel(application, "wgcontrol"), "initialize");
  ASSERT_TRUE(unplugged.has_value());
  EXPECT_TRUE(unplugged->isMissingPlugin());
  EXPECT_EQ(unplugged->error().code, kMissingPluginCode);
  EXPECT_TRUE(plugin.calls().empty());

  const auto unknownChannel = callAndDrain(MethodChannel(application, "log"), "setLoggingEnabled");
  EXPECT_TRUE(unknownChannel->isMissingPlugin());

  // A messenger with no peer at all. It must still answer, and through the loop, since
  // callAndDrain also checks that nothing arrives inside the call.
  BinaryMessenger alone;
  const auto unlinked = callAndDrain(MethodChannel(alone, "log"), "setLoggingEnabled");
  ASSERT_TRUE(unlinked.has_value());
  EXPECT_TRUE(unlinked->isMissingPlugin());

  // The same fake is put back, so the earlier missing plug-in answer must not stick to the channel
  // name.
  plugin.plugIn();
  EXPECT_TRUE(callAndDrain(MethodChannel(application, "wgcontrol"), "initialize")->ok());
}

TEST_F(MethodChannelTest, HeldReplyAnswersWhenTheTestSaysSo) {
  FakePlugin plugin(runner, "yarv/native_dialog");
  plugin.holdReplies("showConfirm");
  std::optional<MethodResult> result;
  // Not done through callAndDrain, because the answer comes after its local result would be gone.
  MethodChannel(application, "yarv/native_dialog").invokeMethod("showConfirm", ValueMap{{"message", "?"}},
                                                                [&](MethodResult r) { result = std::move(r); });
  drain();
  EXPECT_FALSE(result.has_value());
  // Shows that the call did reach the plug-in and waits there, rather than having been lost on the
  // way.
  EXPECT_EQ(plugin.heldCount(), 1u);

  EXPECT_TRUE(plugin.answerHeld(Value(true)));
  // Answering only queues the reply; the caller sees it after another drain.
  EXPECT_FALSE(result.has_value());
  drain();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->value(), Value(true));
}

TEST_F(MethodChannelTest, HandlerAnswersOnceAndADroppedReplyIsNotImplemented) {
  const MethodChannel served(runner, "network_usage");
  served.setMethodCallHandler([](MethodCall call, MethodReply reply) {
    if (call.method == "getNetworkUsage") {
      reply.success(Value(Int64List{1, 2}));
      reply.error("ERROR", "second answer");  // ignored
    }
    // resetNetworkHistory: the reply is dropped unanswered
  });
  const MethodChannel channel(application, "network_usage");
  EXPECT_EQ(callAndDrain(channel, "getNetworkUsage")->value(), Value(Int64List{1, 2}));
  EXPECT_TRUE(callAndDrain(channel, "resetNetworkHistory")->isNotImplemented());
}

TEST_F(MethodChannelTest, GarbageEitherWayBecomesACodecError) {
  std::optional<MethodCall> served;
  // The channel object is a temporary, so the handler has to stay registered with the messenger
  // after this statement. Without it the raw reply below would not be a codec error.
  MethodChannel(runner, "wgcontrol").setMethodCallHandler([&](MethodCall call, MethodReply reply) {
    served = std::move(call);
    reply.success();
  });
  std::optional<QByteArray> raw;
  // 07 announces a string and 09 its size, but no bytes follow, so the method name cannot be read
  // and the handler must not run.
  application.send("wgcontrol", QByteArray::fromHex("0709"), [&](std::optional<QByteArray> r) { raw = r; });
  drain();
  EXPECT_FALSE(served.has_value());
  ASSERT_TRUE(raw.has_value());
  const auto envelope = decodeEnvelope(*raw);
  // ok() says only that the reply's bytes were readable. The failure itself travels inside as an
  // ordinary error envelope.
  ASSERT_TRUE(envelope.ok());
  EXPECT_EQ(std::get<PlatformError>(envelope.value()).code, kCodecErrorCode);

  // The other direction: 09 is neither the success tag 00 nor the error tag 01, so it is the
  // caller that reports the codec error.
  runner.setMessageHandler("garbled", [](QByteArray, BinaryReply reply) { reply.send(QByteArray::fromHex("09")); });
  const auto result = callAndDrain(MethodChannel(application, "garbled"), "x");
  EXPECT_EQ(result->kind(), MethodResult::Kind::Error);
  EXPECT_EQ(result->error().code, kCodecErrorCode);
}

// Both parameters are references and are not copied into the coroutine's frame. The channel is
// used only before the first suspension and may die after that; `out` is written on resumption and
// has to live until then.
QCoro::Task<void> stopTunnel(const MethodChannel& channel, std::optional<MethodResult>& out) {
  auto task = channel.call("stop", ValueMap{{"preserveConnectionIntent", false}});
  MethodResult result = co_await task;
  out = std::move(result);
}

TEST_F(MethodChannelTest, CoroutineCallResumesFromTheLoop) {
  FakePlugin plugin(runner, "wgcontrol");
  plugin.setReply("stop", Value(true));
  std::optional<MethodResult> result;
  {
    const MethodChannel channel(application, "wgcontrol");
    auto task = stopTunnel(channel, result);
    // The coroutine starts at once and runs up to its co_await, so the call is already sent while
    // the task is still unfinished.
    EXPECT_FALSE(task.isReady());
  }  // neither the channel handle nor the task must outlive the call
  EXPECT_FALSE(result.has_value());
  drain();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->value(), Value(true));
  EXPECT_EQ(plugin.callCount("stop"), 1u);
}

}  // namespace
}  // namespace uiengine
