#include "app/shared/net/grpc_client/channel_calls.h"

#include "app/kit/loop.h"

#include <thread>

namespace orbelan::net {
namespace {

namespace pb = manager::v25::client;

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
  std::thread([channel, limit, done] {
    grpc::Status status = connectBlocking(channel, limit);
    kit::post([done, status]() mutable { done.complete(status); });
  }).detach();
  auto answer = done.future();
  co_return co_await answer;
}

kit::Task<grpc::Status> callPing(std::shared_ptr<pb::YarvClient::Stub> stub,
                                 std::shared_ptr<grpc::ClientContext> context) {
  kit::Completer<grpc::Status> done;
  auto request = std::make_shared<pb::Empty>();
  auto response = std::make_shared<pb::Empty>();
  // gRPC calls back on its own thread: hand the status to the loop.
  stub->async()->Ping(context.get(), request.get(), response.get(),
                      [done, stub, context, request, response](grpc::Status status) {
                        kit::post([done, status]() mutable { done.complete(status); });
                      });
  auto answer = done.future();
  co_return co_await answer;
}

}  // namespace orbelan::net
