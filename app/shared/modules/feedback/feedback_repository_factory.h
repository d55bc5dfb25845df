// The feedback repository a feedback controller makes for itself: over the
// registered manager channel, or none while no channel is registered.
#pragma once

#include <memory>

#include "app/shared/net/feedback/feedback_repository.h"

namespace app {

std::shared_ptr<FeedbackRepository> makeFeedbackRepository();

}  // namespace app
