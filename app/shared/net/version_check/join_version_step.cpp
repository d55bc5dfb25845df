/*
 * Wraps the synchronous version check in a coroutine so that a join can await it.
 */
#include "app/shared/net/version_check/join_version_step.h"

namespace orbelan::net {
namespace {

// Taken by value, so the coroutine frame shares ownership of the check while it runs.
kit::Task<GrpcInitErrorType> runCheck(std::shared_ptr<CheckVersionCompatibility> check) {
  co_return check->checkVersionCompatibility();
}

}  // namespace

std::function<kit::Task<GrpcInitErrorType>()> joinVersionStep(std::shared_ptr<CheckVersionCompatibility> check) {
  return [check] { return runCheck(check); };
}

}  // namespace orbelan::net
