// The resilient stream's transport over gRPC: a channel of one connect, and a
// server stream run on runServerStream whose frames reach the loop in order.
// gRPC C++ has no channel close, so a shutdown cancels the channel's calls,
// waits for their ends and drops the channel; terminating drops it at once.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/cancel.h"
#include "app/kit/future.h"
#include "app/shared/net/errors/call_failure.h"
#include "app/shared/net/interceptors/failure_rules.h"
#include "app/shared/net/streaming/server_stream_call.h"
#include "app/yarv/grpc_stream/stream_transport.h"
#include "platform/stack_trace/stack_trace.h"

namespace yarv {

// A stream's failure, as the call layer describes call failures, so the error
// readers (envelope code, token refresh) read it like any call's.
class StreamCallError : public std::runtime_error {
 public:
  explicit StreamCallError(neterrors::CallFailure failure)
      : std::runtime_error(failure.printed.toStdString()), failure_(std::move(failure)) {}
  const neterrors::CallFailure& failure() const { return failure_; }

 private:
  neterrors::CallFailure failure_;
};

// Made with make_shared: a shutdown that outlives its owner's wait must find out
// that the channel is gone.
class GrpcStreamChannel final : public StreamChannel, public std::enable_shared_from_this<GrpcStreamChannel> {
 public:
  explicit GrpcStreamChannel(std::shared_ptr<grpc::Channel> channel) : channel_(std::move(channel)) {}

  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }
  // Cancelled when the channel shuts down; every call on the channel listens to it.
  kit::CancelToken callToken() const { return cancel_.token(); }
  // A call's end, awaited by shutdown().
  void trackCall(kit::SharedFuture<void> ended) { calls_.push_back(std::move(ended)); }

  kit::Task<void> shutdown() override;
  kit::Task<void> terminate() override;

 private:
  static kit::Task<void> awaitCallEnds(std::weak_ptr<GrpcStreamChannel> weak,
                                       std::vector<kit::SharedFuture<void>> calls);

  std::shared_ptr<grpc::Channel> channel_;
  kit::CancelSource cancel_;
  std::vector<kit::SharedFuture<void>> calls_;
};

// One started server-streaming call. Frames that arrive before listen() wait.
template <class Req, class Resp>
class GrpcServerMessageStream final : public MessageStream<Resp>,
                                      public std::enable_shared_from_this<GrpcServerMessageStream<Req, Resp>> {
 public:
  static std::shared_ptr<GrpcServerMessageStream> start(std::shared_ptr<GrpcStreamChannel> channel,
                                                        orbelan::net::ServerStreamStarter<Req, Resp> starter,
                                                        Req request) {
    auto stream = std::shared_ptr<GrpcServerMessageStream>(new GrpcServerMessageStream());
    stream->run(std::move(channel), std::move(starter), std::move(request));
    return stream;
  }

  std::shared_ptr<StreamSubscription> listen(StreamListener<Resp> listener) override {
    listener_ = std::move(listener);
    listening_ = true;
    while (listening_ && !early_.empty()) {
      Resp frame = std::move(early_.front());
      early_.pop_front();
      if (listener_.onData) listener_.onData(frame);
    }
    if (listening_ && endedEarly_) deliverEnd(*endedEarly_);
    return std::make_shared<Subscription>(this->shared_from_this());
  }

 private:
  class Subscription final : public StreamSubscription {
   public:
    explicit Subscription(std::shared_ptr<GrpcServerMessageStream> stream) : stream_(std::move(stream)) {}
    kit::Task<void> cancel() override {
      auto stream = stream_;
      stream->listening_ = false;
      stream->listener_ = {};
      stream->cancel_.cancel();
      auto ended = stream->ended_.future();
      co_await ended;
    }

   private:
    std::shared_ptr<GrpcServerMessageStream> stream_;
  };

  GrpcServerMessageStream() = default;

  void run(std::shared_ptr<GrpcStreamChannel> channel, orbelan::net::ServerStreamStarter<Req, Resp> starter,
           Req request) {
    channel->trackCall(ended_.future());
    // Either the channel's shutdown or the subscription's cancel ends the call.
    channelCancel_ = channel->callToken().onCancel([weak = this->weak_from_this()] {
      if (auto me = weak.lock()) me->cancel_.cancel();
    });
    // No metadata and no deadline: the request carries the token, the stream stays open.
    auto context = std::make_shared<grpc::ClientContext>();
    std::weak_ptr<GrpcServerMessageStream> weak = this->shared_from_this();
    orbelan::net::FrameSink<Resp> sink = [weak](Resp& frame) {
      auto me = weak.lock();
      if (!me) return false;
      me->deliver(frame);
      return true;
    };
    auto call = orbelan::net::runServerStream<Req, Resp>(std::move(starter), std::move(context),
                                                         std::move(request), std::move(sink), cancel_.token());
    driver_ = finishWhenDone(weak, std::move(call), ended_);
  }

  static kit::Task<void> finishWhenDone(std::weak_ptr<GrpcServerMessageStream> weak,
                                        kit::Task<orbelan::net::ServerStreamOutcome> call,
                                        kit::Completer<void> ended) {
    orbelan::net::ServerStreamOutcome outcome = co_await call;
    if (auto me = weak.lock()) {
      if (me->listening_) {
        me->deliverEnd(outcome.status);
      } else if (!me->cancel_.isCancelled()) {
        me->endedEarly_ = outcome.status;
      }
    }
    ended.complete();
  }

  void deliver(Resp& frame) {
    if (listening_) {
      if (listener_.onData) listener_.onData(frame);
    } else if (!cancel_.isCancelled()) {
      early_.push_back(std::move(frame));
    }
  }

  void deliverEnd(const grpc::Status& status) {
    auto listener = listener_;
    if (status.ok()) {
      if (listener.onDone) listener.onDone();
    } else if (listener.onError) {
      listener.onError(std::make_exception_ptr(StreamCallError(app::callrules::fromStatus(status))),
                       platform::currentStackTrace());
    }
  }

  StreamListener<Resp> listener_;
  bool listening_ = false;
  std::deque<Resp> early_;
  std::optional<grpc::Status> endedEarly_;
  kit::CancelSource cancel_;
  kit::CancelRegistration channelCancel_;
  kit::Completer<void> ended_;
  kit::Task<void> driver_;
};

}  // namespace yarv
