#include "app/shared/modules/feedback/feedback_repository_factory.h"

#include "app/kit/locator.h"
#include "app/shared/net/feedback/grpc_feedback_repository.h"
#include "app/shared/net/grpc_client/grpc_client.h"

namespace app {

std::shared_ptr<FeedbackRepository> makeFeedbackRepository() {
  std::shared_ptr<orbelan::net::GrpcClient> client = kit::Locator::instance().find<orbelan::net::GrpcClient>();
  if (!client) {
    return nullptr;
  }
  // The repository borrows the channel; the deleter keeps it alive as long.
  return std::shared_ptr<FeedbackRepository>(new GrpcFeedbackRepository(*client),
                                             [client](FeedbackRepository* repository) { delete repository; });
}

}  // namespace app
