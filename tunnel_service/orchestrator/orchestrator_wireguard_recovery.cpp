// A WireGuard tunnel that ends by itself (its wireguard-go was killed) goes
// through the same failure and retry path as a lost SSH session.
#include <fmt/format.h>

#include "tunnel_service/orchestrator/orchestrator.h"

namespace tunnelsvc {

namespace {
const std::string kAdapterName = "orbelan_client";
}  // namespace

// The held key is wiped before the assignment replaces it, so `config` must not refer to
// keptWireGuardConfig_ itself: its key would be gone before the copy. Holding stateMutex_
// throughout means retryWireGuard() copies either the old configuration or the new one, not a mix.
void Orchestrator::keepWireGuardConfig(const WireGuardTunnelConfig& config) {
  std::lock_guard lock(stateMutex_);
  keptWireGuardConfig_.wipePrivateKey();
  keptWireGuardConfig_ = config;
  wireGuardConfigKept_ = true;
}

void Orchestrator::dropWireGuardConfig() {
  std::lock_guard lock(stateMutex_);
  keptWireGuardConfig_.wipePrivateKey();
  keptWireGuardConfig_ = WireGuardTunnelConfig{};
  wireGuardConfigKept_ = false;
}

// The epoch is read at the moment of the report, not when the task runs. If a report is taken at
// epoch 3 and a retry moves the counter to 4 before the task's turn, the task compares 3 with 4
// and leaves the new tunnel alone.
void Orchestrator::onWireGuardFailure(const std::string& reason) {
  log("orchestrator: engine failure error=" + reason);
  const std::int64_t epoch = wireGuardEpoch_.load();
  postReport("engineFailure", [this, reason, epoch] { runWireGuardFailure(reason, epoch); });
}

void Orchestrator::runWireGuardFailure(const std::string& reason, std::int64_t wireGuardEpoch) {
  bool active = false;
  bool kept = false;
  {
    std::lock_guard lock(stateMutex_);
    active = wireGuardActive_;
    kept = wireGuardConfigKept_;
  }
  // The epoch alone does not cover a stop, since runStop() clears wireGuardActive_ without
  // advancing it. The flag also drops a second report for a tunnel whose failure was already
  // handled.
  if (wireGuardEpoch != wireGuardEpoch_.load() || !active) {
    log("orchestrator: skip stale engine failure error=" + reason);
    return;
  }
  // What the dead adapter left (routes, DNS rule, socket file) goes now, not
  // at the next apply.
  wireGuardEngine_->stop();
  noteWireGuardRunning();
  {
    std::lock_guard lock(stateMutex_);
    wireGuardActive_ = false;
  }
  setState(tunnel_state::kFailed, reason);
  if (kept && !stopRequested_.load()) scheduleSessionRetry();
}

// False means only that no configuration is kept. A failed start still returns true, because the
// next retry is already scheduled.
bool Orchestrator::retryWireGuard() {
  WireGuardTunnelConfig config;
  {
    std::lock_guard lock(stateMutex_);
    if (!wireGuardConfigKept_) return false;
    config = keptWireGuardConfig_;
  }
  log("orchestrator: retry wg tunnel");
  setState(tunnel_state::kReconnecting);
  wireGuardEngine_->stop();
  // Advanced before the start, so that reports queued for the earlier tunnel become stale while a
  // failure of the new one carries the new number.
  wireGuardEpoch_.fetch_add(1);
  std::string error;
  const bool started = wireGuardEngine_->start(config, kAdapterName, &error);
  noteWireGuardRunning();
  if (started) {
    {
      std::lock_guard lock(stateMutex_);
      wireGuardFingerprint_ = WireGuardConfigFingerprint(config);
      wireGuardActive_ = true;
    }
    resetSessionRetry();
    setState(tunnel_state::kConnected);
  } else {
    log("orchestrator: wg start failed: " + error);
    setState(tunnel_state::kFailed, "sessionRetryFailed");
    scheduleSessionRetry();
  }
  // Only this local copy loses its key; keptWireGuardConfig_ keeps its own for later retries.
  config.wipePrivateKey();
  return true;
}

}  // namespace tunnelsvc
