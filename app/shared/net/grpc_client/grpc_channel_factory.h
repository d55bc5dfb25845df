#pragma once

// Makes the manager's gRPC channels with the fixed options: keep-alive, idle
// time-out, and the host kept as authority and TLS name when an IPv4 address is
// dialled.

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include <memory>
#include <string>

namespace orbelan::net {

class GrpcChannelFactory {
 public:
  // Empty roots: the system's trusted roots. Tests pass their CA here.
  explicit GrpcChannelFactory(std::string rootsPem = {}) : rootsPem_(std::move(rootsPem)) {}
  virtual ~GrpcChannelFactory() = default;

  // A new channel, not yet connected.
  virtual std::shared_ptr<grpc::Channel> createChannel(const std::string& host, int port, bool useTls,
                                                       const std::string& dialAddress) const;

  static grpc::ChannelArguments channelArguments(const std::string& host, int port, bool useTls,
                                                 const std::string& dialAddress);

 private:
  std::string rootsPem_;
};

}  // namespace orbelan::net
