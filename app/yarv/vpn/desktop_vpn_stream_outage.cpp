// Riding out a broken control stream: the tunnel stays up unless a failed name
// look-up and an unhealthy probe both point at it; a teardown waits for the
// reconnected stream's configuration to rebuild it.
#include <QString>

#include <fmt/format.h>

#include <grpcpp/support/status.h>

#include "app/shared/net/grpc_client/connect_failure.h"
#include "app/yarv/vpn/desktop_vpn_service.h"
#include "app/yarv/vpn/desktop_vpn_log_text.h"

namespace yarv {

using desktop_vpn::flag;
using desktop_vpn::describe;

using connection::UserIntent;
using connection::VpnDisplayState;
using connection::VpnTunnelState;

namespace {

constexpr char kReconnectTag[] = "win.grpc.reconnect";
// Both are milliseconds, as the delayMs log below shows. Ten seconds are given to the probe or an
// unhealthy recovery; a local reconnect or a failed stop is looked at again after one.
constexpr kit::Duration kProbeRecheck{10'000};
constexpr kit::Duration kLocalRecheck{1'000};

}  // namespace

void DesktopVpnService::onGrpcStreamReconnecting(const std::string& error) {
  if (nodeSwitchInProgress_) {
    beginAutomaticReconnect("tray_node_switch_stream_retry");  // the switch owns the stream
    return;
  }
  // A true result means a prepared start was kept: the configuration it needs is already here, so
  // the broken stream need not hold it up.
  if (state_.beginAwaitingGrpcConfig(/*preservePreparedStart=*/true))
    log_.info(fmt::format("preserve prepared tunnel start while stream reconnects token={}", state_.pendingStartToken),
              kReconnectTag);
  auto reporting = reportSshStreamState("disconnected");
  (void)reporting;  // failures are logged there
  VpnServiceSessionReadyMixin::onGrpcStreamReconnecting(error);
  auto deciding = teardownTunnelForGrpcReconnect(error);
  (void)deciding;
}

// Judges the error by its text alone, which is why a fixed UNAVAILABLE status is passed to the
// classifier. The fallback compares in lower case, so new entries must be lower case too: "Failed
// host lookup: x" matches the first one.
bool DesktopVpnService::isGrpcDnsLookupError(const std::string& error) {
  if (error.empty()) return false;
  // gRPC prints its own resolver failures; the other texts come from the system resolver.
  if (orbelan::net::classifyConnectFailure(grpc::StatusCode::UNAVAILABLE, error) ==
      orbelan::net::ConnectFailureKind::nameLookup)
    return true;
  const QString lower = QString::fromStdString(error).toLower();
  for (const char* part : {"failed host lookup", "getaddrinfo", "nodename nor servname", "no address associated",
                           "unable to resolve host", "name resolution"}) {
    if (lower.contains(QLatin1String(part))) return true;
  }
  return false;
}

// Tells whether the tunnel is already being started, stopped or rebuilt locally. The last case
// covers the gap between a rebuild's stop and its start: retrying with a disconnected lifecycle
// counts, retrying with a connected one does not.
bool DesktopVpnService::isLocalReconnectInFlight() const {
  if (state_.startInProgress || state_.pendingStartToken != 0 || pendingStops_ > 0 || tunnelStoppedForRecovery_)
    return true;
  const VpnTunnelState now = lifecycle();
  if (now == VpnTunnelState::connecting || now == VpnTunnelState::disconnecting) return true;
  return retrying() && (now == VpnTunnelState::disconnected || now == VpnTunnelState::idle);
}

// A row of checks, then one stop. Conditions that may change with time arm a retry; an error that
// is no name look-up failure, or a tunnel that was never up, simply ends the attempt.
kit::Task<void> DesktopVpnService::teardownTunnelForGrpcReconnect(std::string error) {
  if (intent() == UserIntent::userDisconnect) {
    cancelGrpcReconnectTeardownRetry("stream_terminal");
    co_return;
  }
  // Stays set after a successful stop, so further errors from the same outage do not take the
  // tunnel down again.
  if (teardownApplied_) {
    cancelGrpcReconnectTeardownRetry("teardown_already_applied");
    co_return;
  }
  if (teardownInProgress_) co_return;
  // The manager's addresses bypass the tunnel: only a poisoned name look-up can be the tunnel's fault.
  if (!isGrpcDnsLookupError(error)) {
    log_.info("skip teardown: manager is bypassed, only DNS hijack justifies teardown", kReconnectTag);
    co_return;
  }
  if (!stream_->isUdpProbeUnhealthy()) {
    log_.info("skip teardown: UDP probe has not concluded unhealthy, tunnel is not the cause", kReconnectTag);
    scheduleGrpcReconnectTeardownRetry(std::move(error), kProbeRecheck, "udp_probe_not_unhealthy");
    co_return;
  }
  if (state_.unhealthyPortReportPending || unhealthyRecovery()) {
    log_.info(fmt::format("skip teardown: unhealthy report/recovery owns the tunnel awaitingReport={} recovery={}",
                          flag(state_.unhealthyPortReportPending), flag(unhealthyRecovery())),
              kReconnectTag);
    scheduleGrpcReconnectTeardownRetry(std::move(error), kProbeRecheck, "unhealthy_recovery_owns");
    co_return;
  }
  if (isLocalReconnectInFlight()) {
    log_.info(fmt::format("skip teardown: local reconnect in flight lifecycle={} startInProgress={} "
                          "pendingStartToken={}",
                          connection::vpnTunnelStateText(lifecycle()), flag(state_.startInProgress),
                          state_.pendingStartToken),
              kReconnectTag);
    scheduleGrpcReconnectTeardownRetry(std::move(error), kLocalRecheck, "local_reconnect_in_flight");
    co_return;
  }
  // One sign of an earlier connection is enough to go on: a start time of 0 with lifecycle
  // connected still leads to the teardown.
  if (connectedAtMs().value() == 0 && lifecycle() != VpnTunnelState::connected &&
      !connection::VpnDisplayStateX::isConnectedLike(display()))
    co_return;  // nothing was ever up

  // Both flags are set before the first wait. A second error arriving during the stop then returns
  // at the checks above, and a recovery in that time leaves the rebuild to the new configuration.
  teardownInProgress_ = true;
  teardownApplied_ = true;
  cancelGrpcReconnectTeardownRetry("teardown_start");
  setRetrying(true);
  refreshVpnDisplayState();
  if (display() != VpnDisplayState::reconnecting) setDisplayDirectly(VpnDisplayState::reconnecting);
  log_.warning("gRPC stream reconnecting, teardown VPN tunnel and keep stream alive error=" + error, kReconnectTag);

  auto alive = alive_;
  std::string failure;
  try {
    co_await stop({.isReconnect = true, .userIntent = false});  // the stream stays and keeps reconnecting
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!*alive) co_return;
  if (!failure.empty()) {
    // Must be cleared before the retry is scheduled, because scheduling returns at once while a
    // teardown counts as applied.
    teardownApplied_ = false;
    log_.error("teardown tunnel for grpc reconnect failed: " + failure, kReconnectTag);
    scheduleGrpcReconnectTeardownRetry(error, kLocalRecheck, "teardown_failed");
  }
  teardownInProgress_ = false;
  // The stop's own drain was held back by the teardown.
  if (state_.pendingGrpcConfig && intent() != UserIntent::userDisconnect) scheduleGrpcConfigDrain();
}

// At most one retry is armed, and the first request wins: with a ten-second one waiting, a later
// one-second request is dropped together with its error text.
void DesktopVpnService::scheduleGrpcReconnectTeardownRetry(std::string error, kit::Duration delay,
                                                           const std::string& reason) {
  if (intent() == UserIntent::userDisconnect || !grpcStreamReconnect() || teardownApplied_) return;
  if (teardownRetryArmed()) return;
  log_.info(fmt::format("schedule deferred tunnel teardown reason={} delayMs={}", reason, delay.count()),
            kReconnectTag);
  armTeardownRetry(delay, [this, error = std::move(error)] {
    // Checked again on firing, as the user may have disconnected or the stream recovered during
    // the delay. The teardown then goes through its checks afresh with the original error.
    if (intent() == UserIntent::userDisconnect || !grpcStreamReconnect() || teardownApplied_) return;
    auto deciding = teardownTunnelForGrpcReconnect(error);
    (void)deciding;
  });
}

// During a node switch the switch settles the reconnect flags itself, so nothing is touched here.
// Otherwise the retry is cancelled first, so a teardown scheduled for the outage cannot hit a
// tunnel whose stream is back.
void DesktopVpnService::onGrpcStreamRecovered() {
  if (nodeSwitchInProgress_) return;
  cancelGrpcReconnectTeardownRetry("stream_recovered");
  if (intent() == UserIntent::userDisconnect) return;
  state_.awaitingGrpcConfig = false;
  setGrpcStreamReconnect(false);
  refreshVpnDisplayState();
  auto reporting = reportSshStreamState("connected");
  (void)reporting;
  // After a teardown the reconnected stream's configuration rebuilds the tunnel.
  if (teardownInProgress_ || teardownApplied_) return;
  VpnServiceSessionReadyMixin::onGrpcStreamRecovered();
  auto resuming = resumePortHealthAfterGrpcRecovered();
  (void)resuming;
}

// Restarts port health only when no configuration, start or teardown is outstanding, since each of
// those would replace the session being measured.
kit::Task<void> DesktopVpnService::resumePortHealthAfterGrpcRecovered() {
  if (intent() == UserIntent::userDisconnect || teardownInProgress_ || teardownApplied_ ||
      state_.awaitingGrpcConfig || state_.pendingGrpcConfig || state_.pendingStartToken != 0 ||
      state_.startInProgress)
    co_return;
  TunnelPluginChannel& plugin = plugin_ != nullptr ? *plugin_ : TunnelPlugin::instance();
  auto alive = alive_;
  TunnelCall<VpnStage> answer;
  std::string failure;
  try {
    // The plugin is asked for the stage instead of relying on the lifecycle held here. If it
    // cannot answer, port health is left as it was and a warning is logged.
    auto asking = plugin.stage();
    answer = co_await asking;
    if (!answer.ok()) failure = describe(*answer.error);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!*alive) co_return;
  if (!failure.empty()) {
    log_.warning("skip port health resume after gRPC recovery error=" + failure, "vpn.port");
    co_return;
  }
  if (answer.value == VpnStage::connected && hasStablePortHealthSession())
    resetPortHealth("grpcStreamRecoveredTunnelConnected");
}

}  // namespace yarv
