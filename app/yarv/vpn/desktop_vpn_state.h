// The platform VPN service's record of configuration tokens, the control-stream
// session generation, the one queued configuration, the prepared and pending-start
// tokens, and the debounce times of disconnect commands and resumes.
#pragma once

#include <cstdint>
#include <utility>
#include <map>
#include <optional>
#include <string>

#include "app/shared/modules/connection/tunnel_config/manager_messages.h"

namespace yarv {

// An online configuration waiting for the drain, with the session it came in.
struct PendingGrpcConfig {
  int64_t token = 0;
  int64_t streamGeneration = 0;
  connection::ConnectionStream stream;
};

// How waiting for an SSH tunnel ended.
enum class SshConnectOutcome { connected, handshakeFailed, aborted };

struct DesktopVpnState {
  static constexpr int64_t kResumeDebounceMs = 1000;
  static constexpr int64_t kDisconnectDebounceMs = 5000;

  int64_t lastGrpcToken = 0;
  int64_t streamGeneration = 0;
  bool awaitingGrpcConfig = false;
  bool unhealthyPortReportPending = false;
  std::optional<PendingGrpcConfig> pendingGrpcConfig;
  int64_t preparedToken = 0;
  int64_t preparedStreamGeneration = 0;
  int64_t pendingStartToken = 0;
  bool startInProgress = false;
  int64_t lastResumeAtMs = 0;
  int64_t lastDisconnectAtMs = 0;
  int64_t lastDisconnectCode = -1;

  // One wake-up often brings several resume notices. True for a resume less than
  // 1000 ms after the last accepted one (whose time stays); otherwise `nowMs`
  // becomes the accepted time.
  bool isDuplicateResume(int64_t nowMs) {
    if (lastResumeAtMs != 0 && nowMs - lastResumeAtMs < kResumeDebounceMs) return true;
    lastResumeAtMs = nowMs;
    return false;
  }

  int64_t nextGrpcToken() { return ++lastGrpcToken; }

  // A new stream session: nothing prepared, owed or queued.
  void resetConfigState() {
    ++streamGeneration;
    preparedToken = 0;
    preparedStreamGeneration = streamGeneration;
    pendingStartToken = 0;
    awaitingGrpcConfig = false;
    unhealthyPortReportPending = false;
    pendingGrpcConfig.reset();
  }

  // True when the start in flight keeps its generation (nothing else changes).
  bool beginAwaitingGrpcConfig(bool preservePreparedStart = false) {
    unhealthyPortReportPending = false;
    pendingGrpcConfig.reset();
    if (preservePreparedStart && startInProgress && pendingStartToken != 0) {
      awaitingGrpcConfig = false;
      return true;
    }
    ++streamGeneration;
    awaitingGrpcConfig = true;
    preparedToken = 0;
    preparedStreamGeneration = streamGeneration;
    pendingStartToken = 0;
    return false;
  }

  // Keeps only the latest; answers its token.
  int64_t queueLatestGrpcConfig(const connection::ConnectionStream& stream) {
    const int64_t token = nextGrpcToken();
    PendingGrpcConfig config;
    config.token = token;
    config.streamGeneration = streamGeneration;
    config.stream.ParseFromString(stream.SerializeAsString());
    pendingGrpcConfig = std::move(config);
    awaitingGrpcConfig = false;
    return token;
  }

  void restorePendingGrpcConfig(PendingGrpcConfig config) {
    if (pendingGrpcConfig && pendingGrpcConfig->token > config.token) return;
    pendingGrpcConfig = std::move(config);
  }

  int64_t queuedToken() const { return pendingGrpcConfig ? pendingGrpcConfig->token : 0; }

  // The same code again within 5 s; the time moves on also for a duplicate, so a
  // code repeated every few seconds stays suppressed.
  bool isDuplicateDisconnect(int64_t code, int64_t nowMs) {
    const bool duplicate = code == lastDisconnectCode && nowMs - lastDisconnectAtMs < kDisconnectDebounceMs;
    lastDisconnectAtMs = nowMs;
    lastDisconnectCode = code;
    return duplicate;
  }
  void resetDisconnectDebounce() {
    lastDisconnectAtMs = 0;
    lastDisconnectCode = -1;
  }

  void beginUnhealthyPortReport() { unhealthyPortReportPending = true; }
  bool completeUnhealthyPortReport() { return std::exchange(unhealthyPortReportPending, false); }

  // The map is getCurrentConfig's: "config", "endpoint", "clientPubKey", "clientPrivateKey".
  static bool hasPreparedConfig(const std::map<std::string, std::string>& map) {
    for (const char* key : {"config", "endpoint", "clientPubKey", "clientPrivateKey"}) {
      auto it = map.find(key);
      if (it == map.end() || it->second.empty()) return false;
    }
    return true;
  }
  bool canUsePreparedConfig(const std::map<std::string, std::string>& map, bool isReconnect) const {
    return isReconnect && !awaitingGrpcConfig && pendingStartToken != 0 && pendingStartToken == preparedToken &&
           preparedStreamGeneration == streamGeneration && hasPreparedConfig(map);
  }
};

}  // namespace yarv
