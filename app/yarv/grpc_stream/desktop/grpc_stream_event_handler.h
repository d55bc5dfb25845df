// What one relayed control-stream event changes. An event may be stale by the
// time it arrives (the user disconnected, logged out, or a new connection began),
// so four rules run first and drop it; what passes updates the configuration
// model, the session, the health display, the traffic figures, the tokens or the
// selection, or ends the session (logout, forced MFA, a remote disconnect with
// its notice). Events run side by side: each reads the state when it starts.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/future.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/tunnel_config/manager_messages.h"
#include "ui_engine/codec/value.h"

namespace orbelan::connection {
class TrafficStatsManager;
}
namespace connection {
class VpnConnectionController;
}

namespace yarv {

struct GrpcStreamEventDeps {
  // Unset hooks write to the application log.
  connection::ConnectionLog log;
  // Restarts port-health observation after a configuration. Default: the
  // registered GrpcStreamClient's, when one is registered.
  std::function<void(const std::string& reason)> resetPortHealthObservation;
  // The logout the manager asked for. Default: the global logout handler with
  // reason streamLogout and type tokenExpired.
  std::function<kit::Task<void>()> streamLogout;
  // The forced-MFA gate, started and not waited for. Default: MfaGatekeeper.
  std::function<void(const QString& code)> mfaGate;
  // Default: the process's traffic statistics.
  orbelan::connection::TrafficStatsManager* traffic = nullptr;
};

class GrpcStreamEventHandler {
 public:
  explicit GrpcStreamEventHandler(GrpcStreamEventDeps deps = {}) : deps_(std::move(deps)) {}

  // The handler the grpc_stream listener feeds.
  static GrpcStreamEventHandler& process();
  void setDeps(GrpcStreamEventDeps deps) { deps_ = std::move(deps); }

  // One event to its end. Nothing is thrown: a failure is logged
  // ("grpc_stream handler error: ...").
  kit::Task<void> handle(uiengine::ValueMap event);

  // Waits for the controller's user disconnect; a failure is logged and swallowed.
  kit::Task<void> safeDisconnectViaUserDisconnect(std::shared_ptr<connection::VpnConnectionController> controller);

 private:
  struct Event;

  kit::Task<void> dispatch(uiengine::ValueMap event);
  std::optional<std::string> ignoreReason(const Event& e) const;

  kit::Task<void> onSetUp(Event& e);
  kit::Task<void> onGetConfig(Event& e);
  kit::Task<void> onUpdateConfig(Event& e);
  kit::Task<void> onLogout(Event& e);
  kit::Task<void> onMfaRequired(Event& e);
  kit::Task<void> onDisconnect(Event& e);
  void onUpdateTrafficStats(Event& e);
  void onReconnect(Event& e);
  void onStopReconnect(Event& e);
  void onSendToken(Event& e);
  void onConnectionUnhealthy(Event& e);
  void onConnectionHealthy(Event& e);
  void onConnectionLatency(Event& e);

  // Parses, stores and processes a Connection.Stream, then marks the session
  // ready for `source`; the port-health restart (when given) comes just before.
  // Throws when the bytes are no message or the allowed IPs cannot be worked out.
  kit::Task<connection::ConnectionStream> applyConfigFromBytes(Event& e, uiengine::Bytes bytes, std::string source,
                                                               std::optional<std::string> portHealthReason);
  kit::Task<void> streamLogout();
  void resetPortHealthObservation(const std::string& reason) const;

  GrpcStreamEventDeps deps_;
};

}  // namespace yarv
