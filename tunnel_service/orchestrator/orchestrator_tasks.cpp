// Bodies of the orchestrator's tasks; all run on the worker thread.
#include <fmt/format.h>

#include "tunnel_service/orchestrator/orchestrator.h"
#include "tunnel_service/orchestrator/ssh_apply_decision.h"

namespace tunnelsvc {

namespace {
const std::string kAdapterName = "orbelan_client";
}  // namespace

bool Orchestrator::startSshEngine(const OnlineTunnelConfig& config) {
  const SshSessionConfig session = makeSshSessionConfig(config);
  const NetworkSettings network = makeNetworkSettings(config);
  return sshEngine_->start(session, network, kAdapterName);
}

bool Orchestrator::restartSshSession(const OnlineTunnelConfig& config) {
  bool ok = false;
  {
    const SshSessionConfig session = makeSshSessionConfig(config);  // key wiped on release
    ok = sshEngine_->restartSession(session);
  }
  if (ok) {
    sessionEpoch_.fetch_add(1);
    cancelSessionRetry();
  }
  return ok;
}

void Orchestrator::excludeTunnelInterface() {
  if (!pathMonitor_) return;
  InterfaceIndex ifIndex = 0;
  if (sshEngine_->tunnelInterfaceIndex(&ifIndex)) pathMonitor_->setTunnelInterface(ifIndex);
}

// The tunnel's own default routes must not count as the physical path.
void Orchestrator::excludeWireGuardInterface() {
  if (!pathMonitor_) return;
  InterfaceIndex ifIndex = 0;
  if (wireGuardEngine_->tunnelInterfaceIndex(&ifIndex)) pathMonitor_->setTunnelInterface(ifIndex);
}

void Orchestrator::failKeepingConfig(const OnlineTunnelConfig& config, const char* code) {
  {
    std::lock_guard lock(stateMutex_);
    activeSshConfig_ = config;  // the old key is zeroed by the assignment
    sshConfigActive_ = true;
  }
  needsRestart_.store(true);
  setState(tunnel_state::kFailed, code);
  scheduleSessionRetry();
}

void Orchestrator::dropActiveSshConfig() {
  if (pathMonitor_) pathMonitor_->clearTunnelInterface();
  std::lock_guard lock(stateMutex_);
  activeSshConfig_.privateKey.wipe();
  activeSshConfig_ = OnlineTunnelConfig{};
  sshConfigActive_ = false;
}

void Orchestrator::finishSshApply(const OnlineTunnelConfig& config, std::int64_t dropsAtStart,
                                  bool interfaceExcluded) {
  if (!interfaceExcluded) excludeTunnelInterface();
  {
    std::lock_guard lock(stateMutex_);
    activeSshConfig_ = config;
    sshConfigActive_ = true;
  }
  if (streamDropCount_.load() == dropsAtStart) {
    needsRestart_.store(false);
  } else {
    log("orchestrator: keep needsRestart, stream dropped again during apply");
  }
  refreshDns();
  log("orchestrator: data plane up, awaiting ssh handshake");
}

// Starts the SSH engine afresh with `config`; a failure drops the configuration
// and fails with `failureCode`.
void Orchestrator::rebuildSshTunnel(const OnlineTunnelConfig& config, std::int64_t dropsAtStart,
                                    const char* failureCode) {
  sshEngine_->stop();
  if (!startSshEngine(config)) {
    dropActiveSshConfig();
    setState(tunnel_state::kFailed, failureCode);
    return;
  }
  sessionEpoch_.fetch_add(1);
  cancelSessionRetry();
  finishSshApply(config, dropsAtStart, false);
}

void Orchestrator::runApplyConfig(const OnlineTunnelConfig& config, std::uint64_t generation) {
  const std::uint64_t current = generation_.load();
  if (generation < current) {
    log(fmt::format("orchestrator: skip superseded apply gen={} current={}", generation, current));
    return;
  }
  const std::int64_t dropsAtStart = streamDropCount_.load();
  // An engine whose adapter was deleted under it still holds the rest of the
  // tunnel, but only a rebuild brings traffic back.
  const bool engineRunning = sshEngine_->isRunning() && sshEngine_->adapterUsable();
  SshApplyDecision decision;
  {
    std::lock_guard lock(stateMutex_);
    decision = decideSshApply(config, activeSshConfig_, sshConfigActive_, engineRunning, needsRestart_.load());
  }

  switch (decision.action) {
    case SshApplyAction::kKeep: {
      log("orchestrator: config unchanged, keep tunnel");
      bool managersChanged = false;
      {
        std::lock_guard lock(stateMutex_);
        managersChanged = activeSshConfig_.managerIps != config.managerIps;
      }
      // The manager list is not part of the session, but its bypass routes must
      // follow it, or the control connection could end up inside the tunnel.
      if (managersChanged) {
        if (!sshEngine_->updateManagerIps(makeSshSessionConfig(config))) {
          log("orchestrator: manager bypass refresh failed, keep tunnel");
        }
        std::lock_guard lock(stateMutex_);
        activeSshConfig_.managerIps = config.managerIps;
      }
      refreshDns();
      return;
    }

    case SshApplyAction::kReject:
      log("orchestrator: reject config");
      setState(tunnel_state::kFailed, "unsupportedProvider");
      return;

    case SshApplyAction::kRestartSession:
      log("orchestrator: restart SSH session, keep adapter");
      setState(tunnel_state::kReconnecting);
      if (!restartSshSession(config)) {
        log("orchestrator: session restart failed, keep adapter");
        failKeepingConfig(config, "sessionRestartFailed");
        return;
      }
      finishSshApply(config, dropsAtStart, false);
      return;

    case SshApplyAction::kReapplyNetwork: {
      log("orchestrator: reapply SSH network, keep adapter");
      bool reapplied = false;
      {
        const SshSessionConfig session = makeSshSessionConfig(config);
        const NetworkSettings network = makeNetworkSettings(config);
        reapplied = sshEngine_->reapplyNetwork(session, network);
      }
      if (reapplied) {
        excludeTunnelInterface();
        if (decision.sessionChanged || needsRestart_.load()) {
          setState(tunnel_state::kReconnecting);
          if (!restartSshSession(config)) {
            log("orchestrator: session restart after network reapply failed, keep adapter");
            failKeepingConfig(config, "sessionRestartAfterNetworkReapplyFailed");
            return;
          }
        }
        finishSshApply(config, dropsAtStart, true);
        return;
      }
      log("orchestrator: network reapply failed, rebuild latest config");
      setState(tunnel_state::kConnecting);
      rebuildSshTunnel(config, dropsAtStart, "networkReapplyFallbackFailed");
      return;
    }

    case SshApplyAction::kRebuild:
      log("orchestrator: rebuild tunnel");
      setState(tunnel_state::kConnecting);
      dropWireGuardConfig();
      if (wireGuardEngine_->isRunning()) {
        wireGuardEngine_->stop();
        noteWireGuardRunning();
        std::lock_guard lock(stateMutex_);
        wireGuardActive_ = false;
      }
      rebuildSshTunnel(config, dropsAtStart, "tunnelStartFailed");
      return;
  }
}

void Orchestrator::runApplyWireGuardConfig(const WireGuardTunnelConfig& config, std::uint64_t generation) {
  const std::uint64_t current = generation_.load();
  if (generation < current) {
    log(fmt::format("orchestrator: skip superseded wg apply gen={} current={}", generation, current));
    return;
  }
  const WireGuardConfigFingerprint fingerprint(config);
  bool active = false;
  WireGuardConfigFingerprint held;
  {
    std::lock_guard lock(stateMutex_);
    active = wireGuardActive_;
    held = wireGuardFingerprint_;
  }

  if (active && wireGuardEngine_->isRunning() && wireGuardEngine_->isAdapterUp()) {
    const int kind = held.compare(fingerprint);
    if (kind == 0) {
      log("orchestrator: wg config unchanged, keep tunnel");
      // The same configuration again still repairs bypass routes the system lost.
      followWireGuardPath();
      refreshDns();
      return;
    }
    const char* label = kind == 1 ? "hotDriver" : "hotNetwork";
    std::string error;
    const bool applied = kind == 1 ? wireGuardEngine_->applyDriverUpdate(config, &error)
                                   : wireGuardEngine_->applyNetworkUpdate(config, &error);
    noteWireGuardRunning();
    if (applied) {
      keepWireGuardConfig(config);
      {
        std::lock_guard lock(stateMutex_);
        wireGuardFingerprint_ = fingerprint;
        wireGuardActive_ = true;
        log(fmt::format("orchestrator: wg {} applied", label));
      }
      refreshDns();
      return;
    }
    log(fmt::format("orchestrator: wg {} failed ({}), rebuilding with the latest config", label, error));
    wireGuardEngine_->stop();
    noteWireGuardRunning();
    std::lock_guard lock(stateMutex_);
    wireGuardActive_ = false;
  }

  log("orchestrator: wg cold start");
  setState(tunnel_state::kConnecting);
  if (sshEngine_->isRunning()) sshEngine_->stop();
  {
    // Whether or not the SSH engine still ran, its configuration is no longer
    // in force: a pending retry or path restart must not revive it under the
    // WireGuard tunnel.
    std::lock_guard lock(stateMutex_);
    activeSshConfig_.privateKey.wipe();
    activeSshConfig_ = OnlineTunnelConfig{};
    sshConfigActive_ = false;
  }
  wireGuardEngine_->stop();
  wireGuardEpoch_.fetch_add(1);
  std::string error;
  const bool started = wireGuardEngine_->start(config, kAdapterName, &error);
  noteWireGuardRunning();
  if (started) {
    excludeWireGuardInterface();
    // That hand-over makes every path report detected so far stale: catch up with
    // a path that changed while the tunnel was being built.
    followWireGuardPath();
    {
      std::lock_guard lock(stateMutex_);
      wireGuardFingerprint_ = fingerprint;
      wireGuardActive_ = true;
    }
    keepWireGuardConfig(config);
    refreshDns();
    setState(tunnel_state::kConnected);
    return;
  }
  dropWireGuardConfig();
  log("orchestrator: wg start failed: " + error);
  setState(tunnel_state::kFailed, error.empty() ? std::string("tunnelStartFailed") : error);
}

void Orchestrator::runStop(const std::string& reason) {
  setState(tunnel_state::kStopping);
  if (reason == "reconnect") {
    sshEngine_->stop();
  } else {
    sshEngine_->shutdown();
  }
  wireGuardEngine_->stop();
  noteWireGuardRunning();
  dropWireGuardConfig();
  if (pathMonitor_) pathMonitor_->clearTunnelInterface();
  {
    std::lock_guard lock(stateMutex_);
    sshConfigActive_ = false;
    activeSshConfig_.privateKey.wipe();
    activeSshConfig_ = OnlineTunnelConfig{};
    wireGuardActive_ = false;
    wireGuardFingerprint_ = WireGuardConfigFingerprint{};
  }
  needsRestart_.store(false);
  setState(tunnel_state::kStopped);
  log("orchestrator: stopped reason=" + reason);
  if ((reason == "user" || reason == "clientGone") && shutdownCallback_) {
    log("orchestrator: idle after user stop, shutting down service");
    shutdownCallback_();
  }
}

void Orchestrator::runEngineFailure(const std::string& reason, std::int64_t sessionEpoch) {
  if (sessionEpoch != sessionEpoch_.load()) {
    log("orchestrator: skip stale engine failure error=" + reason);
    return;
  }
  setState(tunnel_state::kFailed, reason);
  bool active = false;
  {
    std::lock_guard lock(stateMutex_);
    active = sshConfigActive_;
  }
  if (active && !stopRequested_.load()) scheduleSessionRetry();
}

void Orchestrator::runEngineConnected() {
  if (!sshConfigActive_) {
    log("orchestrator: connected event without active config");
    return;
  }
  // A session that connects while nothing enters the tunnel is no working
  // tunnel: the adapter went away meanwhile, and its own failure report may
  // have been taken for one of an earlier session.
  if (!sshEngine_->adapterUsable()) {
    log("orchestrator: connected event without a usable adapter");
    needsRestart_.store(true);
    setState(tunnel_state::kFailed, "adapterLost");
    if (!stopRequested_.load()) scheduleSessionRetry();
    return;
  }
  resetSessionRetry();
  needsRestart_.store(false);
  setState(tunnel_state::kConnected);
}

void Orchestrator::runSessionRetry(std::int64_t retryEpoch) {
  if (retryEpoch != retryEpoch_.load()) return;
  OnlineTunnelConfig config;
  bool sshActive = false;
  {
    std::lock_guard lock(stateMutex_);
    sshActive = sshConfigActive_;
    if (sshActive) config = activeSshConfig_;
  }
  if (!sshActive) {
    retryWireGuard();
    return;
  }
  if (!sshEngine_->adapterUsable()) {
    retrySshTunnel(config);
    return;
  }
  log("orchestrator: retry ssh session");
  setState(tunnel_state::kReconnecting);
  if (!restartSshSession(config)) {
    setState(tunnel_state::kFailed, "sessionRetryFailed");
    scheduleSessionRetry();
  }
}

// The adapter is gone (or its receive loop cannot run): a new session on it
// would report "connected" with nothing entering the tunnel. The tunnel is built
// again from the configuration in force, which stays in force when that fails,
// so that the next retry tries again.
void Orchestrator::retrySshTunnel(const OnlineTunnelConfig& config) {
  log("orchestrator: retry ssh tunnel, adapter lost, rebuild");
  setState(tunnel_state::kReconnecting);
  sshEngine_->stop();
  if (!startSshEngine(config)) {
    log("orchestrator: ssh tunnel rebuild failed");
    setState(tunnel_state::kFailed, "sessionRetryFailed");
    scheduleSessionRetry();
    return;
  }
  sessionEpoch_.fetch_add(1);
  cancelSessionRetry();
  excludeTunnelInterface();
  log("orchestrator: data plane up, awaiting ssh handshake");
}

void Orchestrator::runPhysicalPathChanged(std::uint64_t baselineEpoch) {
  if (pathMonitor_ && pathMonitor_->baselineEpoch() != baselineEpoch) {
    log("orchestrator: skip stale physical path event");
    return;
  }
  // wireguard-go keeps sending to the endpoint whatever the path: its bypass routes
  // must follow the new path before anything else.
  followWireGuardPath();
  wireGuardEngine_->refreshAutoMtu();
  OnlineTunnelConfig config;
  {
    std::lock_guard lock(stateMutex_);
    if (!sshConfigActive_ || activeSshConfig_.provider != "ssh") return;
    config = activeSshConfig_;
  }
  log("orchestrator: physical path changed, restart ssh session");
  resetSessionRetry();
  setState(tunnel_state::kReconnecting);
  if (!restartSshSession(config)) {
    needsRestart_.store(true);
    setState(tunnel_state::kFailed, "physicalPathRestartFailed");
    scheduleSessionRetry();
  }
}

}  // namespace tunnelsvc
