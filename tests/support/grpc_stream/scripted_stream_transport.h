// The one double of the resilient stream's transport: channels and streams made on
// request and driven by the test (messages, errors, ends), with every shutdown,
// terminate and cancel recorded. Optional waits run on the kit clock.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/yarv/grpc_stream/stream_transport.h"

namespace testsupport {

class ScriptedChannel final : public yarv::StreamChannel {
 public:
  explicit ScriptedChannel(int id) : id(id) {}

  kit::Task<void> shutdown() override {
    ++shutdowns;
    if (hangShutdown) {
      auto never = hang_.future();
      co_await never;
    }
  }
  // As with the real channel, the cancelled calls end after a terminate, so a
  // shutdown still waiting for them ends too.
  kit::Task<void> terminate() override {
    ++terminates;
    hang_.complete();
    co_return;
  }

  const int id;
  bool hangShutdown = false;
  int shutdowns = 0;
  int terminates = 0;

 private:
  kit::Completer<void> hang_;
};

template <class Msg>
class ScriptedStream final : public yarv::MessageStream<Msg> {
 public:
  class Subscription final : public yarv::StreamSubscription {
   public:
    explicit Subscription(ScriptedStream* owner) : owner_(owner) {}
    kit::Task<void> cancel() override {
      owner_->cancelled = true;
      owner_->listening = false;
      co_return;
    }

   private:
    ScriptedStream* owner_;
  };

  explicit ScriptedStream(std::shared_ptr<yarv::StreamChannel> channel) : channel(std::move(channel)) {}

  std::shared_ptr<yarv::StreamSubscription> listen(yarv::StreamListener<Msg> l) override {
    listener = std::move(l);
    listening = true;
    return std::make_shared<Subscription>(this);
  }

  // Deliveries reach the listener only while it listens, as a real stream's would.
  void push(const Msg& message) {
    if (listening && listener.onData) listener.onData(message);
  }
  void fail(const std::string& text) {
    if (listening && listener.onError) listener.onError(std::make_exception_ptr(std::runtime_error(text)), "stream");
  }
  void finish() {
    if (listening && listener.onDone) listener.onDone();
  }

  std::shared_ptr<yarv::StreamChannel> channel;
  yarv::StreamListener<Msg> listener;
  bool listening = false;
  bool cancelled = false;
};

template <class Msg>
class ScriptedStreamTransport {
 public:
  using ChannelPtr = std::shared_ptr<yarv::StreamChannel>;
  using StreamPtr = std::shared_ptr<yarv::MessageStream<Msg>>;

  auto channelFactory() {
    return [this]() { return makeChannel(); };
  }
  auto streamFactory() {
    return [this](ChannelPtr channel) { return makeStream(std::move(channel)); };
  }

  ScriptedStream<Msg>& lastStream() { return *streams.back(); }
  ScriptedChannel& lastChannel() { return *channels.back(); }

  // Waits before a factory completes, on the kit clock.
  kit::Duration channelDelay{0};
  kit::Duration streamDelay{0};
  // The next N channel requests fail.
  int failChannels = 0;
  // Runs inside the stream factory, before it completes.
  std::function<void()> onStreamCreated;

  std::vector<std::shared_ptr<ScriptedChannel>> channels;
  std::vector<std::shared_ptr<ScriptedStream<Msg>>> streams;

 private:
  kit::Task<ChannelPtr> makeChannel() {
    if (channelDelay.count() > 0) {
      auto wait = kit::processClock().delay(channelDelay);
      co_await wait;
    }
    if (failChannels > 0) {
      --failChannels;
      throw std::runtime_error("channel refused");
    }
    auto channel = std::make_shared<ScriptedChannel>(static_cast<int>(channels.size()) + 1);
    channels.push_back(channel);
    co_return channel;
  }

  kit::Task<StreamPtr> makeStream(ChannelPtr channel) {
    if (streamDelay.count() > 0) {
      auto wait = kit::processClock().delay(streamDelay);
      co_await wait;
    }
    auto stream = std::make_shared<ScriptedStream<Msg>>(std::move(channel));
    streams.push_back(stream);
    if (onStreamCreated) onStreamCreated();
    co_return stream;
  }
};

}  // namespace testsupport
