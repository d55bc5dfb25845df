#pragma once

#include "tunnel_service/config/online_tunnel_config.h"

namespace tunnelsvc {

// Whole-record equality as the SSH apply sees it: every field except
// `managerIps`, texts byte for byte.
bool sameSshConfig(const OnlineTunnelConfig& a, const OnlineTunnelConfig& b);
// The network part only: addresses, proxy networks, DNS servers and MTU.
bool sameSshNetwork(const OnlineTunnelConfig& a, const OnlineTunnelConfig& b);
// Endpoint, host key or private key differ.
bool sshSessionDiffers(const OnlineTunnelConfig& a, const OnlineTunnelConfig& b);

enum class SshApplyAction { kKeep, kRestartSession, kReapplyNetwork, kRebuild, kReject };

const char* sshApplyActionName(SshApplyAction action);

struct SshApplyDecision {
  SshApplyAction action = SshApplyAction::kRebuild;
  // A configuration is in force and its session part differs from the new one.
  bool sessionChanged = false;
};

// What an SSH apply of `next` does, given the configuration in force.
SshApplyDecision decideSshApply(const OnlineTunnelConfig& next, const OnlineTunnelConfig& active,
                                bool configActive, bool engineRunning, bool needsRestart);

}  // namespace tunnelsvc
