/*
 * Derives each reconnect wait from a count of fired timers. nextDelay only reads the count and
 * records the planned end; onTimerFired advances it, so the two are called in turn.
 */
#include "app/shared/net/reconnect_backoff/grpc_stream_reconnect_backoff.h"

#include <algorithm>

namespace app {

namespace {
constexpr kit::Duration kFirstDelay = std::chrono::seconds(2);
constexpr kit::Duration kLongestDelay = std::chrono::seconds(32);
constexpr kit::Duration kLateLimit = std::chrono::seconds(60);
}  // namespace

kit::Duration GrpcStreamReconnectBackoff::nextDelay(kit::MonoTime now) {
  const int n = std::clamp(attempts_, 0, 30);
  // 2^n overflows nothing up to 30; the cap applies from n = 4 on.
  const kit::Duration delay = std::min(kFirstDelay * (std::int64_t{1} << n), kLongestDelay);
  plannedFire_ = now + delay;
  return delay;
}

void GrpcStreamReconnectBackoff::onTimerFired(kit::MonoTime now) {
  if (plannedFire_ && now - *plannedFire_ > kLateLimit) {
    // The late firing itself still counts: attempts_ becomes 0, then 1 below, so the next wait is
    // 4 s.
    attempts_ = 0;
    plannedFire_.reset();
  }
  ++attempts_;
}

void GrpcStreamReconnectBackoff::reset() {
  attempts_ = 0;
  plannedFire_.reset();
}

}  // namespace app
