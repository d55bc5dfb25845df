// The control stream client's collaborators in the running application.
#pragma once

#include <memory>

#include "app/yarv/grpc_stream/grpc_stream_client.h"

namespace orbelan::net {
class GrpcClient;
class GrpcChannelFactory;
}  // namespace orbelan::net

namespace yarv {

// Channels from `channels` to the client's current manager dial address (one new
// channel, with its own connection, per connect); the stored token; the latency
// manager's and the port sweep's entries; the registered VPN service and
// controller; the MFA gatekeeper; the token refresh interceptor of `client`.
GrpcStreamClientDeps applicationStreamClientDeps(orbelan::net::GrpcClient& client,
                                                 std::shared_ptr<orbelan::net::GrpcChannelFactory> channels);

}  // namespace yarv
