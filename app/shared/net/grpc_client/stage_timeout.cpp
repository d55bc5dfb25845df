/*
 * Picks the shorter of a stage's nominal limit and the time left to the deadline, and logs a
 * warning when it trims.
 */
#include "app/shared/net/grpc_client/stage_timeout.h"

#include "app/shared/net/grpc_client/grpc_log.h"

namespace orbelan::net {

std::optional<std::chrono::milliseconds> stageTimeout(std::optional<kit::MonoTime> deadline, kit::MonoTime now,
                                                      std::chrono::milliseconds nominal, const std::string& stage) {
  if (!deadline) {
    return nominal;
  }
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
  // The cast drops fractions, so 0.4 ms left counts as passed and a trimmed limit is at least 1
  // ms.
  if (remaining <= std::chrono::milliseconds::zero()) {
    return std::nullopt;
  }
  if (remaining < nominal) {
    grpclog::warning("gRPC stage timeout trimmed stage=" + stage + " timeout=" + std::to_string(remaining.count()) + "ms");
    return remaining;
  }
  return nominal;
}

}  // namespace orbelan::net
