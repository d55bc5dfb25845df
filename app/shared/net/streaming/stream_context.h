#pragma once

// A fresh client context for one streaming call: a deadline counted from now and,
// when given, the "authorization" metadata.

#include <grpcpp/client_context.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace orbelan::net {

inline std::shared_ptr<grpc::ClientContext> makeStreamContext(std::chrono::milliseconds timeout,
                                                              const std::optional<std::string>& authorization) {
  auto context = std::make_shared<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + timeout);
  if (authorization) {
    context->AddMetadata("authorization", *authorization);
  }
  return context;
}

}  // namespace orbelan::net
