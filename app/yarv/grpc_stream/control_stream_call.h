// Starting the manager's tunnel control stream on a channel of one connect.
#pragma once

#include <memory>

#include "app/shared/generated/manager_client.pb.h"
#include "app/yarv/grpc_stream/control_stream_action.h"
#include "app/yarv/grpc_stream/stream_transport.h"

namespace yarv {

using ControlStreamRequest = manager::v25::client::Connection_CreateReq;

// ClientConnectTunnel with `request`, started at once, without metadata or deadline.
// `channel` must be a GrpcStreamChannel.
std::shared_ptr<MessageStream<ControlStreamMessage>> startClientConnectTunnel(std::shared_ptr<StreamChannel> channel,
                                                                              ControlStreamRequest request);

}  // namespace yarv
