// The platform VPN service as the rest of the application sees it: start, stop and
// in-place switch of the tunnel, the probe info hand-over, the entry of native
// stages and the control stream's recovery. The state machine
// (VpnServiceSessionReadyMixin) implements the shared part; a platform service
// derives from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/modules/connection/control/vpn_states.h"
#include "ui_engine/codec/value.h"

namespace connection {

struct NodeSwitchResult {
  bool ok = false;
  std::string error;  // "invalid_state", "target_config_unavailable", "config_apply_failed"
};

struct VpnStartOptions {
  bool isReconnect = false;
  bool userIntent = false;
};
using VpnStopOptions = VpnStartOptions;

class VpnService {
 public:
  virtual ~VpnService() = default;

  // True when the tunnel came up; false when the start failed, was superseded or
  // deferred. Exceptions pass on.
  virtual kit::Task<bool> start(VpnStartOptions options = {}) = 0;
  // Completes when the stop has run; exceptions pass on.
  virtual kit::Task<void> stop(VpnStopOptions options = {}) = 0;
  virtual kit::Task<NodeSwitchResult> switchNode(bool autoSelect, std::string networkId, std::string nodeId,
                                                 std::optional<std::string> userGroup) = 0;
  virtual kit::Task<void> pushProbeInfo(uiengine::ValueList payload, std::string networkId) = 0;

  // The entry of native stages, already mapped to a lifecycle.
  virtual void onVpnStageChanged(VpnTunnelState state) = 0;
  virtual void onGrpcStreamRecovered() = 0;
  // The control stream broke, told once per outage; `error` is "" when none caused it.
  virtual void onGrpcStreamReconnecting(const std::string& error) = 0;
  // The tunnel is shown unhealthy or is being rebuilt after an unhealthy verdict.
  virtual bool hasConnectionUnhealthyState() const { return false; }
  // Port-health report hooks. Prepare stops the tunnel so the report travels over
  // the ordinary network and holds new configurations back; false refuses (after
  // a user disconnect, during a stream reconnect, while a configuration is awaited).
  virtual kit::Task<bool> prepareUnhealthyPortReport() { co_return false; }
  // The manager took the report: rebuild the tunnel from the current configuration.
  virtual kit::Task<void> handleUnhealthyPortReported() { co_return; }
  // Drops a prepared report; `resumePendingConfig` lets a held configuration apply.
  virtual void cancelUnhealthyPortReport(bool resumePendingConfig) { (void)resumePendingConfig; }
  // Bytes received through the tunnel so far.
  virtual double tunnelRxBytes() const { return 0; }
  // True while the platform rebuilds the tunnel once after the first connect's
  // readiness probe failed.
  virtual bool isInitialReadinessRebuildPending() const { return false; }

  // Kept across a user disconnect while the session goes on (node switch by restart).
  virtual void setPreserveSession(bool preserve) = 0;
  virtual bool preserveSession() const = 0;
  virtual void endTrafficSession() = 0;
  // Wall-clock milliseconds at which the current connection came up; 0 = none.
  virtual kit::Observable<int64_t>& connectedAtMs() = 0;
};

}  // namespace connection
