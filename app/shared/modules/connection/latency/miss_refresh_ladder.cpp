/*
 * Limits how often missing nodes may trigger a refresh of the node list. A miss starts a refresh
 * if none is running and the wait is over; its completion sets the next allowed time and climbs
 * one step. Generation and alive token let a late answer notice a reset or the ladder's
 * destruction.
 */
#include "app/shared/modules/connection/latency/miss_refresh_ladder.h"

namespace connection {

void MissRefreshLadder::refreshAfterMiss() {
  if (!refresh_ || inFlight_) {
    return;
  }
  const qint64 now = clock_.wallNowMs();
  // After 300 s without a finished refresh the old waits no longer matter, and the ladder begins
  // at 5 s again.
  if (lastAtMs_ && now - *lastAtMs_ >= kResetAfterMs) {
    reset();
  }
  if (nextAtMs_ && now < *nextAtMs_) {
    return;
  }
  inFlight_ = true;
  run(this, alive_, generation_);
}

kit::Task<void> MissRefreshLadder::run(MissRefreshLadder* self, std::shared_ptr<bool> alive,
                                       std::uint64_t generation) {
  bool done = true;
  try {
    auto refresh = self->refresh_();
    done = co_await refresh;
  } catch (...) {
    done = true;  // a failing refresh still waits its step before the next try
  }
  // The destructor drops the ladder's own reference, so a count of 1 means that only this
  // coroutine holds the token and self must not be touched.
  if (alive.use_count() == 1) {
    co_return;  // the ladder is gone
  }
  self->inFlight_ = false;
  // A refresh that reports false sets no wait and climbs no step, so the next miss may try again
  // at once.
  if (!done || generation != self->generation_) {
    co_return;
  }
  const qint64 now = self->clock_.wallNowMs();
  // The wait is read before the step rises: the first refresh waits 5 s, the second 10 s, and from
  // the fifth on 60 s.
  const int wait = kWaitsSeconds[static_cast<std::size_t>(self->step_)];
  self->lastAtMs_ = now;
  self->nextAtMs_ = now + wait * 1000LL;
  self->log_(QStringLiteral("node latency miss refresh done nextInSec=%1").arg(wait));
  if (self->step_ < static_cast<int>(kWaitsSeconds.size()) - 1) {
    ++self->step_;
  }
}

void MissRefreshLadder::restart() {
  if (step_ == 0) {
    return;
  }
  step_ = 0;
  // Counts from the last refresh, not from now: one that finished at 100000 ms allows the next at
  // 105000 ms, even if its step had asked for 60 s.
  nextAtMs_ = lastAtMs_ ? std::optional<qint64>(*lastAtMs_ + 5000) : std::nullopt;
  log_(QStringLiteral("node latency miss refresh restart"));
}

void MissRefreshLadder::reset() {
  // inFlight_ is left set, so a refresh still running blocks a second one until it returns; the
  // new generation then makes it leave the steps alone.
  ++generation_;
  step_ = 0;
  lastAtMs_.reset();
  nextAtMs_.reset();
}

}  // namespace connection
