/*
 * Builds a manager channel in one call: createChannel() picks the dial target and the credentials,
 * and channelArguments() supplies the options that keep the host's identity when another address
 * is dialled.
 */
#include "app/shared/net/grpc_client/grpc_channel_factory.h"

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

namespace orbelan::net {

grpc::ChannelArguments GrpcChannelFactory::channelArguments(const std::string& host, int port, bool useTls,
                                                            const std::string& dialAddress) {
  grpc::ChannelArguments args;
  // A ping goes out after 15 s without traffic and gets 10 s for its answer, so a dead link shows
  // after about 25 s, even with no call open.
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 15000);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 10000);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, 300000);
  // Each channel connects on its own: a probe's failed connection must not be
  // shared with (or back off) the next channel to the same address.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // Without these overrides the server would see the dialled address as authority, and its
  // certificate would be checked against that address instead of the host name.
  if (!dialAddress.empty() && dialAddress != host) {
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, host + ":" + std::to_string(port));
    if (useTls) {
      args.SetSslTargetNameOverride(host);
    }
  }
  return args;
}

std::shared_ptr<grpc::Channel> GrpcChannelFactory::createChannel(const std::string& host, int port, bool useTls,
                                                                 const std::string& dialAddress) const {
  const std::string target = (dialAddress.empty() ? host : dialAddress) + ":" + std::to_string(port);
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (useTls) {
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = rootsPem_;  // empty: gRPC uses the system roots
    credentials = grpc::SslCredentials(options);
  } else {
    credentials = grpc::InsecureChannelCredentials();
  }
  return grpc::CreateCustomChannel(target, credentials, channelArguments(host, port, useTls, dialAddress));
}

}  // namespace orbelan::net
