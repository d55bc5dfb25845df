#include "app/shared/net/grpc_client/channel_calls.h"

#include "app/kit/loop.h"

#include <atomic>
#include <thread>

namespace orbelan::net {
namespace {

namespace pb = manager::v25::client;

std::atomic<int> waitsUnderWay{0};

grpc::Status connectBlocking(const std::shared_ptr<grpc::Channel>& channel, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::system_clock::now() + limit;
  grpc_connectivity_state state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY && state != GRPC_CHANNEL_TRANSIENT_FAILURE) {
    if (!channel->WaitForStateChange(state, deadline)) {
      return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
    }
    state = channel->GetState(true);
  }
  if (state == GRPC_CHANNEL_READY) {
    return grpc::Status::OK;
  }
  // The channel does not say why it failed; a fail-fast call reports the last error.
  auto stub = pb::YarvClient::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::min(deadline, std::chrono::system_clock::now() + std::chrono::seconds(1)));
  context.set_wait_for_ready(false);
  pb::Empty request;
  pb::Empty response;
  grpc::Status status = stub->Ping(&context, request, &response);
  if (status.ok()) {
    return status;  // reconnected meanwhile
  }
  return status;
}

}  // namespace

kit::Task<grpc::Status> awaitChannelConnection(std::shared_ptr<grpc::Channel> channel,
                                               std::chrono::milliseconds limit) {
  kit::Completer<grpc::Status> done;
  ++waitsUnderWay;
  std::thread([channel = std::move(channel), limit, done]() mutable {
    grpc::Status status = connectBlocking(channel, limit);
    // The channel goes back with the answer, so that its last reference is let go on the loop.
    kit::post([done = std::move(done), status, channel = std::move(channel)]() mutable {
      done.complete(status);
      --waitsUnderWay;
    });
  }).detach();
  auto answer = done.future();
  co_return co_await answer;
}

int connectionWaitsUnderWay() { return waitsUnderWay.load(); }

kit::Task<grpc::Status> callPing(std::shared_ptr<pb::YarvClient::Stub> stub,
                                 std::shared_ptr<grpc::ClientContext> context) {
  kit::Completer<grpc::Status> done;
  auto request = std::make_shared<pb::Empty>();
  auto response = std::make_shared<pb::Empty>();
  // gRPC calls back on its own thread: hand the status to the loop, and the call's
  // objects with it. The stub and the context hold the channel, and a channel whose
  // last reference goes on a gRPC callback thread stops that very thread's queue
  // under it (gRPC aborts).
  auto* raw = stub.get();
  auto* rawContext = context.get();
  raw->async()->Ping(rawContext, request.get(), response.get(),
                     [done, stub = std::move(stub), context = std::move(context), request,
                      response](grpc::Status status) mutable {
                       kit::post([done = std::move(done), status, stub = std::move(stub), context = std::move(context),
                                  request = std::move(request), response = std::move(response)]() mutable {
                         done.complete(status);
                       });
                     });
  auto answer = done.future();
  co_return co_await answer;
}

}  // namespace orbelan::net
