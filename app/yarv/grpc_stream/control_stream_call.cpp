/*
 * Joins an open gRPC channel and a request into a running server-streaming call: a stub is built
 * on the channel and wrapped in a starter function, and GrpcServerMessageStream receives both the
 * starter and the request and hands back the message stream.
 */
#include "app/yarv/grpc_stream/control_stream_call.h"

#include <stdexcept>

#include "app/shared/generated/manager_client.grpc.pb.h"
#include "app/yarv/grpc_stream/grpc_stream_transport.h"

namespace yarv {

std::shared_ptr<MessageStream<ControlStreamMessage>> startClientConnectTunnel(std::shared_ptr<StreamChannel> channel,
                                                                              ControlStreamRequest request) {
  auto grpcChannel = std::dynamic_pointer_cast<GrpcStreamChannel>(channel);
  // A null pointer, another kind of StreamChannel and a GrpcStreamChannel with no inner channel
  // all throw here, before a stub exists.
  if (!grpcChannel || !grpcChannel->channel()) throw std::logic_error("control stream needs an open gRPC channel");
  std::shared_ptr<manager::v25::client::YarvClient::Stub> stub =
      manager::v25::client::YarvClient::NewStub(grpcChannel->channel());
  // The lambda shares ownership of the stub, which therefore outlives this function for as long as
  // a copy of the starter exists.
  orbelan::net::ServerStreamStarter<ControlStreamRequest, ControlStreamMessage> starter =
      [stub](grpc::ClientContext* context, const ControlStreamRequest* req,
             grpc::ClientReadReactor<ControlStreamMessage>* reactor) {
        stub->async()->ClientConnectTunnel(context, req, reactor);
      };
  return GrpcServerMessageStream<ControlStreamRequest, ControlStreamMessage>::start(
      std::move(grpcChannel), std::move(starter), std::move(request));
}

}  // namespace yarv
