#include "app/shared/net/grpc_client/stage_timeout.h"

namespace orbelan::net {

std::optional<std::chrono::milliseconds> stageTimeout(std::optional<kit::MonoTime> deadline, kit::MonoTime now,
                                                      std::chrono::milliseconds nominal, const std::string& stage,
                                                      const ChannelLog& log) {
  if (!deadline) {
    return nominal;
  }
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
  if (remaining <= std::chrono::milliseconds::zero()) {
    return std::nullopt;
  }
  if (remaining < nominal) {
    log.write(ChannelLogLevel::warning,
              "gRPC stage timeout trimmed stage=" + stage + " timeout=" + std::to_string(remaining.count()) + "ms");
    return remaining;
  }
  return nominal;
}

}  // namespace orbelan::net
