// One unary RPC of the manager stub through the gRPC callback API, with a call's
// deadline and metadata; the status and response come back on the Qt loop.
//
//   auto outcome = co_await callUnary(stub, &YarvAsync::UserGet, request, options);
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "app/kit/future.h"
#include "app/kit/loop.h"
#include "app/shared/generated/manager_client.grpc.pb.h"
#include "app/shared/net/repository/call_options.h"

namespace app {

using YarvStub = manager::v25::client::YarvClient::Stub;
// The callback interface of the stub; its methods name the RPCs: &YarvAsync::UserGet.
using YarvAsync = YarvStub::async_interface;

template <class Resp>
struct UnaryOutcome {
  grpc::Status status;
  Resp response;  // meaningful when status.ok()

  bool ok() const { return status.ok(); }
  static UnaryOutcome failed(grpc::Status status) { return {std::move(status), Resp()}; }
};

template <class Req, class Resp>
using AsyncUnaryMethod = void (YarvAsync::*)(grpc::ClientContext*, const Req*, Resp*,
                                             std::function<void(grpc::Status)>);

// The deadline and metadata of `options` on a fresh context.
inline std::shared_ptr<grpc::ClientContext> makeClientContext(const CallOptions& options) {
  auto context = std::make_shared<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + options.timeout);
  if (options.authorization) {
    context->AddMetadata("authorization", *options.authorization);
  }
  return context;
}

namespace detail {

template <class Resp>
struct UnaryCallState {
  std::shared_ptr<grpc::ClientContext> context;
  Resp response;
};

}  // namespace detail

// Runs `method` on `stub`; a missing stub fails with UNAVAILABLE "gRPC client is not ready".
template <class Req, class Resp>
kit::Task<UnaryOutcome<Resp>> callUnary(std::shared_ptr<YarvStub> stub, AsyncUnaryMethod<Req, Resp> method,
                                        Req request, CallOptions options) {
  if (!stub) {
    co_return UnaryOutcome<Resp>::failed(grpc::Status(grpc::StatusCode::UNAVAILABLE, "gRPC client is not ready"));
  }
  kit::Completer<UnaryOutcome<Resp>> done;
  auto state = std::make_shared<detail::UnaryCallState<Resp>>();
  state->context = makeClientContext(options);
  auto sent = std::make_shared<Req>(std::move(request));
  // gRPC answers on its own thread; the state lives until the answer is handed back.
  // The stub and the context go back to the loop with it: the last reference of a
  // channel must not be let go on a gRPC callback thread (gRPC aborts).
  YarvStub* raw = stub.get();
  (raw->async()->*method)(state->context.get(), sent.get(), &state->response,
                          [done, stub = std::move(stub), state, sent](grpc::Status status) mutable {
                            kit::post([done = std::move(done), status, stub = std::move(stub), state = std::move(state),
                                       sent = std::move(sent)]() mutable {
                              done.complete(UnaryOutcome<Resp>{status, std::move(state->response)});
                            });
                          });
  auto answer = done.future();
  co_return co_await answer;
}

}  // namespace app
