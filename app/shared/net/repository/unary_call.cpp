/*
 * Builds the context of one call; its deadline is an absolute time counted from now, so each
 * attempt needs a new context.
 */
#include "app/shared/net/repository/unary_call.h"

namespace app {

std::shared_ptr<grpc::ClientContext> makeClientContext(const CallOptions& options) {
  auto context = std::make_shared<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + options.timeout);
  if (options.authorization) {
    context->AddMetadata("authorization", *options.authorization);
  }
  return context;
}

}  // namespace app
