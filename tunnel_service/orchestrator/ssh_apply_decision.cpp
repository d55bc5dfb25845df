/*
 * Chooses the least disruptive way to move from the active SSH configuration to the next one. The
 * comparisons split a configuration into session and network parts, and decideSshApply() tests
 * them from no change to network change. It only computes a result; the caller supplies a
 * consistent view of the state and carries out the action.
 */
#include "tunnel_service/orchestrator/ssh_apply_decision.h"

namespace tunnelsvc {

bool sameSshNetwork(const OnlineTunnelConfig& a, const OnlineTunnelConfig& b) {
  return a.clientVirtualIp == b.clientVirtualIp && a.serviceVirtualIp == b.serviceVirtualIp &&
         a.proxyCidrs == b.proxyCidrs && a.dnsServers == b.dnsServers && a.mtu == b.mtu;
}

// managerIps is not compared, so a new manager list alone still counts as the same configuration.
bool sameSshConfig(const OnlineTunnelConfig& a, const OnlineTunnelConfig& b) {
  return a.provider == b.provider && a.endpoint == b.endpoint && a.hostKey == b.hostKey &&
         a.privateKey == b.privateKey && sameSshNetwork(a, b);
}

bool sshSessionDiffers(const OnlineTunnelConfig& a, const OnlineTunnelConfig& b) {
  return a.endpoint != b.endpoint || a.hostKey != b.hostKey || !(a.privateKey == b.privateKey);
}

const char* sshApplyActionName(SshApplyAction action) {
  switch (action) {
    case SshApplyAction::kKeep:
      return "keep";
    case SshApplyAction::kRestartSession:
      return "restartSession";
    case SshApplyAction::kReapplyNetwork:
      return "reapplyNetwork";
    case SshApplyAction::kRebuild:
      return "rebuild";
    case SshApplyAction::kReject:
      return "reject";
  }
  return "?";
}

SshApplyDecision decideSshApply(const OnlineTunnelConfig& next, const OnlineTunnelConfig& active,
                                bool configActive, bool engineRunning, bool needsRestart) {
  SshApplyDecision decision;
  // Kept beside the action because both parts can change at once: a new mtu with a new endpoint
  // gives kReapplyNetwork with this flag set, telling the caller to restart the session too.
  decision.sessionChanged = configActive && sshSessionDiffers(next, active);
  // Tested first, so an unsupported provider is rejected whether or not a tunnel is running.
  if (next.provider != "ssh") {
    decision.action = SshApplyAction::kReject;
  } else if (!(configActive && engineRunning)) {
    decision.action = SshApplyAction::kRebuild;
  } else if (sameSshConfig(next, active)) {
    decision.action = needsRestart ? SshApplyAction::kRestartSession : SshApplyAction::kKeep;
  } else if (sameSshNetwork(next, active)) {
    decision.action = SshApplyAction::kRestartSession;
  } else {
    decision.action = SshApplyAction::kReapplyNetwork;
  }
  return decision;
}

}  // namespace tunnelsvc
