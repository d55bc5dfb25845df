// The platform VPN service's record of configuration tokens, the control-stream
// session generation, the one queued configuration, the prepared and pending-start
// tokens, and the debounce times of disconnect commands and resumes.
#pragma once

#include <cstdint>
#include <optional>

#include "app/shared/modules/connection/tunnel_config/manager_messages.h"

namespace yarv {

// An online configuration waiting for the drain, with the session it came in.
struct WindowsPendingGrpcConfig {
  int64_t token = 0;
  int64_t streamGeneration = 0;
  connection::ConnectionStream stream;
};

// How waiting for an SSH tunnel ended.
enum class SshConnectOutcome { connected, handshakeFailed, aborted };

struct WindowsVpnState {
  static constexpr int64_t kResumeDebounceMs = 1000;

  int64_t lastGrpcToken = 0;
  int64_t streamGeneration = 0;
  bool awaitingGrpcConfig = false;
  bool unhealthyPortReportPending = false;
  std::optional<WindowsPendingGrpcConfig> pendingGrpcConfig;
  int64_t preparedToken = 0;
  int64_t preparedStreamGeneration = 0;
  int64_t pendingStartToken = 0;
  bool startInProgress = false;
  int64_t lastResumeAtMs = 0;
  int64_t lastDisconnectAtMs = 0;
  int lastDisconnectCode = -1;

  // One wake-up often brings several resume notices. True for a resume less than
  // 1000 ms after the last accepted one (whose time stays); otherwise `nowMs`
  // becomes the accepted time.
  bool isDuplicateResume(int64_t nowMs) {
    if (lastResumeAtMs != 0 && nowMs - lastResumeAtMs < kResumeDebounceMs) return true;
    lastResumeAtMs = nowMs;
    return false;
  }
};

}  // namespace yarv
