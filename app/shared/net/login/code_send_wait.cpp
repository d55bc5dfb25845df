#include "app/shared/net/login/code_send_wait.h"

namespace app {

std::int64_t nextValueToSeconds(std::int64_t next) {
  if (next < kNanosecondsPerSecond) {
    return next;
  }
  // Rounded up without adding to `next`, which may be close to the largest value.
  return next / kNanosecondsPerSecond + (next % kNanosecondsPerSecond != 0 ? 1 : 0);
}

std::int64_t codeSendWaitSeconds(std::optional<std::int64_t> next) {
  if (!next || *next <= 0) {
    return 0;
  }
  return nextValueToSeconds(*next);
}

std::int64_t resendWaitSeconds(std::optional<std::int64_t> next) {
  const std::int64_t seconds = codeSendWaitSeconds(next);
  return seconds < 1 ? kDefaultResendWaitSeconds : seconds;
}

std::int64_t cooldownWaitSeconds(std::optional<std::int64_t> next) { return codeSendWaitSeconds(next); }

}  // namespace app
