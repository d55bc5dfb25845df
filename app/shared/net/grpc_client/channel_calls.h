#pragma once

// The two waits of a connect, run off the loop and answered on it: the channel's
// connection, and a Ping. Both are bounded by a gRPC deadline; callers add the
// stage limit on the kit clock.

#include "app/kit/future.h"
#include "app/shared/generated/manager_client.grpc.pb.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <memory>

namespace orbelan::net {

// OK once the channel is READY; otherwise the status of a fail-fast Ping that
// tells why the connection failed, or DEADLINE_EXCEEDED.
kit::Task<grpc::Status> awaitChannelConnection(std::shared_ptr<grpc::Channel> channel,
                                               std::chrono::milliseconds limit);

// Connection waits whose thread has not yet handed its answer back on the loop. The
// thread outlives a caller that stopped waiting; tests let these end before they go.
int connectionWaitsUnderWay();

// A Ping on `stub`; `context` lets the caller cancel it when it stops waiting.
kit::Task<grpc::Status> callPing(std::shared_ptr<manager::v25::client::YarvClient::Stub> stub,
                                 std::shared_ptr<grpc::ClientContext> context);

}  // namespace orbelan::net
