#pragma once

// A server-streaming call whose frames are handed to the Qt loop one at a time, in
// arrival order. The next frame is read only after the loop took the previous one,
// so a slow reader holds the stream back instead of queueing frames.

#include "app/kit/cancel.h"
#include "app/kit/future.h"
#include "app/kit/loop.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace orbelan::net {

struct ServerStreamOutcome {
  grpc::Status status;  // OK: the server ended the stream cleanly
  size_t framesReceived = 0;
  bool stoppedByReader = false;  // the frame sink or the cancel token ended the call
};

// Takes one frame on the loop; false stops the stream (the call is cancelled).
template <class Resp>
using FrameSink = std::function<bool(Resp&)>;

// Binds the reactor to the RPC, e.g.
//   [stub](auto* context, auto* request, auto* reactor) { stub->async()->DownloadFile(context, request, reactor); }
template <class Req, class Resp>
using ServerStreamStarter = std::function<void(grpc::ClientContext*, const Req*, grpc::ClientReadReactor<Resp>*)>;

namespace detail {

// Lives until gRPC calls OnDone. One hold keeps the call open while the loop may
// still ask for a frame; it is removed exactly once, when a read fails or the loop
// stops reading.
template <class Req, class Resp>
class ServerStreamReactor final : public grpc::ClientReadReactor<Resp>,
                                  public std::enable_shared_from_this<ServerStreamReactor<Req, Resp>> {
 public:
  ServerStreamReactor(std::shared_ptr<grpc::ClientContext> context, Req request, FrameSink<Resp> sink)
      : context_(std::move(context)), request_(std::move(request)), sink_(std::move(sink)) {}

  kit::SharedFuture<ServerStreamOutcome> start(const ServerStreamStarter<Req, Resp>& starter,
                                               const kit::CancelToken& cancel) {
    self_ = this->shared_from_this();
    starter(context_.get(), &request_, this);
    this->AddHold();
    this->StartRead(&incoming_);
    if (cancel.canCancel()) {
      std::weak_ptr<ServerStreamReactor> weak = this->shared_from_this();
      cancelRegistration_ = cancel.onCancel([weak] {
        if (auto reactor = weak.lock()) reactor->stop();
      });
    }
    this->StartCall();
    return done_.future();
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      // The stream ended (cleanly or not); OnDone tells which.
      this->RemoveHold();
      return;
    }
    kit::post([self = this->shared_from_this()] { self->deliver(); });
  }

  void OnDone(const grpc::Status& status) override {
    kit::post([self = std::move(self_), status] { self->finish(status); });
  }

 private:
  // Loop only.
  void deliver() {
    if (stopped_) {
      this->RemoveHold();
      return;
    }
    Resp frame = std::move(incoming_);
    incoming_.Clear();
    ++framesReceived_;
    const bool more = sink_(frame);
    if (!more || stopped_) {
      stopped_ = true;
      context_->TryCancel();
      this->RemoveHold();
      return;
    }
    this->StartRead(&incoming_);
  }

  void stop() {
    stopped_ = true;
    context_->TryCancel();
  }

  void finish(const grpc::Status& status) {
    cancelRegistration_.reset();
    sink_ = nullptr;
    ServerStreamOutcome outcome;
    outcome.status = status;
    outcome.framesReceived = framesReceived_;
    outcome.stoppedByReader = stopped_;
    done_.complete(outcome);
  }

  std::shared_ptr<grpc::ClientContext> context_;
  Req request_;
  FrameSink<Resp> sink_;
  Resp incoming_;
  size_t framesReceived_ = 0;
  bool stopped_ = false;
  kit::CancelRegistration cancelRegistration_;
  kit::Completer<ServerStreamOutcome> done_;
  std::shared_ptr<ServerStreamReactor> self_;
};

}  // namespace detail

// Runs one server-streaming call to its end, handing each frame to `sink` on the
// loop. `context` carries the deadline and metadata; it must not be shared with
// another call. Cancelling `cancel` ends the call (status CANCELLED).
template <class Req, class Resp>
kit::Task<ServerStreamOutcome> runServerStream(ServerStreamStarter<Req, Resp> starter,
                                               std::shared_ptr<grpc::ClientContext> context, Req request,
                                               FrameSink<Resp> sink, kit::CancelToken cancel = {}) {
  auto reactor = std::make_shared<detail::ServerStreamReactor<Req, Resp>>(std::move(context), std::move(request),
                                                                          std::move(sink));
  auto finished = reactor->start(starter, cancel);
  ServerStreamOutcome outcome = co_await finished;
  co_return outcome;
}

}  // namespace orbelan::net
