#pragma once

// The version check as the step a join awaits (GrpcClientServices::checkVersion).

#include "app/kit/future.h"
#include "app/shared/net/version_check/check_version_compatibility.h"

#include <functional>
#include <memory>

namespace orbelan::net {

std::function<kit::Task<GrpcInitErrorType>()> joinVersionStep(std::shared_ptr<CheckVersionCompatibility> check);

}  // namespace orbelan::net
