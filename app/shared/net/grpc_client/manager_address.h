#pragma once

// Turns the manager address a user typed or stored ("host" or "host:port") into a
// host and port, applying the host rules.

#include "app/shared/net/grpc_client/grpc_init_error_type.h"

#include <string>
#include <string_view>

namespace orbelan::net {

inline constexpr int kDefaultManagerPort = 7926;

struct ManagerAddress {
  GrpcInitErrorType result = GrpcInitErrorType::invalidAddressFormat;  // success when usable
  std::string host;
  int port = 0;
};

// `address` is already migrated and trimmed by the caller.
ManagerAddress parseManagerAddress(std::string_view address);

// success, or invalidAddressFormat for the first host rule that fails.
GrpcInitErrorType validateBasicHostFormat(std::string_view host);

}  // namespace orbelan::net
