#pragma once

// A client-streaming call whose request frames are produced lazily on the Qt loop,
// one at a time, as gRPC finishes sending the previous one. The stream stops
// pulling frames as soon as the call can no longer take them (the server answered
// or failed early, the deadline passed, the caller cancelled).

#include "app/kit/cancel.h"
#include "app/kit/future.h"
#include "app/kit/loop.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orbelan::net {

template <class Resp>
struct ClientStreamOutcome {
  grpc::Status status;
  std::optional<Resp> response;  // only with an OK status
  size_t framesSent = 0;         // frames handed to gRPC (the last may not have arrived)
};

// The next frame to send, or nothing once the stream is complete. Called on the loop.
template <class Req>
using FrameSource = std::function<std::optional<Req>()>;

// Binds the reactor to the RPC, e.g.
//   [stub](auto* context, auto* response, auto* reactor) { stub->async()->UploadFile(context, response, reactor); }
template <class Req, class Resp>
using ClientStreamStarter = std::function<void(grpc::ClientContext*, Resp*, grpc::ClientWriteReactor<Req>*)>;

namespace detail {

// Lives until gRPC calls OnDone. One hold keeps the call open while the loop may
// still write; it is removed exactly once, when the loop stops writing or a write fails.
template <class Req, class Resp>
class ClientStreamReactor final : public grpc::ClientWriteReactor<Req>,
                                  public std::enable_shared_from_this<ClientStreamReactor<Req, Resp>> {
 public:
  ClientStreamReactor(std::shared_ptr<grpc::ClientContext> context, FrameSource<Req> frames)
      : context_(std::move(context)), frames_(std::move(frames)) {}

  kit::SharedFuture<ClientStreamOutcome<Resp>> start(const ClientStreamStarter<Req, Resp>& starter,
                                                     const kit::CancelToken& cancel) {
    self_ = this->shared_from_this();
    starter(context_.get(), &response_, this);
    this->AddHold();
    if (cancel.canCancel()) {
      std::weak_ptr<ClientStreamReactor> weak = this->shared_from_this();
      cancelRegistration_ = cancel.onCancel([weak] {
        if (auto reactor = weak.lock()) reactor->stop();
      });
    }
    pullNext();
    this->StartCall();
    return done_.future();
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      // The call is over on the wire; nothing more can be sent.
      this->RemoveHold();
      return;
    }
    kit::post([self = this->shared_from_this()] { self->pullNext(); });
  }

  void OnDone(const grpc::Status& status) override {
    kit::post([self = std::move(self_), status] { self->finish(status); });
  }

 private:
  // Loop only.
  void pullNext() {
    if (stopped_) {
      this->RemoveHold();
      return;
    }
    std::optional<Req> next = frames_();
    if (!next) {
      frames_ = nullptr;
      this->StartWritesDone();
      this->RemoveHold();
      return;
    }
    current_ = std::move(*next);
    ++framesSent_;
    this->StartWrite(&current_);
  }

  void stop() {
    stopped_ = true;
    context_->TryCancel();
  }

  void finish(const grpc::Status& status) {
    cancelRegistration_.reset();
    frames_ = nullptr;
    ClientStreamOutcome<Resp> outcome;
    outcome.status = status;
    if (status.ok()) outcome.response = std::move(response_);
    outcome.framesSent = framesSent_;
    done_.complete(std::move(outcome));
  }

  std::shared_ptr<grpc::ClientContext> context_;
  FrameSource<Req> frames_;
  Req current_;
  Resp response_;
  size_t framesSent_ = 0;
  bool stopped_ = false;
  kit::CancelRegistration cancelRegistration_;
  kit::Completer<ClientStreamOutcome<Resp>> done_;
  std::shared_ptr<ClientStreamReactor> self_;
};

}  // namespace detail

// Runs one client-streaming call to its end. `context` carries the deadline and
// metadata; it must not be shared with another call. Cancelling `cancel` ends the
// call (status CANCELLED).
template <class Req, class Resp>
kit::Task<ClientStreamOutcome<Resp>> runClientStream(ClientStreamStarter<Req, Resp> starter,
                                                     std::shared_ptr<grpc::ClientContext> context,
                                                     FrameSource<Req> frames, kit::CancelToken cancel = {}) {
  auto reactor = std::make_shared<detail::ClientStreamReactor<Req, Resp>>(std::move(context), std::move(frames));
  auto finished = reactor->start(starter, cancel);
  ClientStreamOutcome<Resp> outcome = co_await finished;
  co_return outcome;
}

}  // namespace orbelan::net
