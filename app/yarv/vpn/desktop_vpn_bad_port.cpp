// The bad-port report: the tunnel is stopped so the report reaches the manager
// over the ordinary network, configurations wait behind the gate, and an accepted
// report rebuilds the tunnel from a queued or the cached configuration.
#include <fmt/format.h>

#include "app/yarv/vpn/desktop_vpn_chain.h"
#include "app/yarv/vpn/desktop_vpn_log_text.h"

namespace yarv {

using desktop_vpn::flag;

using connection::UserIntent;
using connection::VpnTunnelState;

namespace {

constexpr char kUnhealthyTag[] = "vpn.unhealthy";

}  // namespace

kit::Task<bool> DesktopVpnService::prepareUnhealthyPortReport() {
  if (intent() == UserIntent::userDisconnect || grpcStreamReconnect() || state_.awaitingGrpcConfig) co_return false;
  if (!state_.unhealthyPortReportPending)
    log_.info("prepare unhealthy port report: stop tunnel before API request", kUnhealthyTag);
  state_.beginUnhealthyPortReport();
  co_return co_await runSerialized<bool>([this] { return stopTunnelForPortReport(); });
}

kit::Task<bool> DesktopVpnService::stopTunnelForPortReport() {
  // Anything may have happened while earlier steps ran.
  if (intent() == UserIntent::userDisconnect || grpcStreamReconnect() || state_.awaitingGrpcConfig ||
      !state_.unhealthyPortReportPending)
    co_return false;
  if (tunnelStoppedForRecovery_) co_return true;
  beginUnhealthyTunnelRecovery();
  tunnelStoppedForRecovery_ = true;
  auto alive = alive_;
  std::exception_ptr failure;
  try {
    co_await stopInternal(/*isReconnect=*/true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return false;
  if (failure) {
    tunnelStoppedForRecovery_ = false;
    std::rethrow_exception(failure);  // the reporter logs it as a failed report
  }
  log_.info("unhealthy tunnel stopped; ordinary network ready for port report", kUnhealthyTag);
  co_return true;
}

kit::Task<void> DesktopVpnService::handleUnhealthyPortReported() {
  co_await runSerialized<void>([this] { return rebuildAfterPortReport(); });
}

kit::Task<void> DesktopVpnService::rebuildAfterPortReport() {
  if (!state_.completeUnhealthyPortReport()) {
    log_.info("ignore stale unhealthy port report success", kUnhealthyTag);
    co_return;
  }
  if (intent() == UserIntent::userDisconnect || grpcStreamReconnect() || state_.awaitingGrpcConfig) {
    // The service lives as long as the process: never disposed here.
    log_.info(fmt::format("skip unhealthy recovery after report success disposed=false intent={} grpcReconnect={} "
                          "awaitingConfig={}",
                          connection::userIntentText(intent()), flag(grpcStreamReconnect()),
                          flag(state_.awaitingGrpcConfig)),
              kUnhealthyTag);
    co_return;
  }
  if (state_.pendingGrpcConfig) {
    log_.info("report succeeded with queued config; config drain owns tunnel rebuild", kUnhealthyTag);
    scheduleGrpcConfigDrain();
    co_return;
  }
  log_.info("port report succeeded without queued config; rebuild current tunnel for next probe round", kUnhealthyTag);
  state_.pendingStartToken = state_.preparedToken;
  beginUserConnectAttempt(/*resetTrafficStats=*/false, /*resetUiConfig=*/false);
  updateLifecycle(VpnTunnelState::connecting);
  auto alive = alive_;
  const bool ok = co_await startInternal(/*isReconnect=*/true);  // the cached configuration, no fetch
  if (!*alive) co_return;
  if (!ok && !state_.pendingGrpcConfig && intent() != UserIntent::userDisconnect)
    log_.warning("failed to rebuild current tunnel after port report success", kUnhealthyTag);
}

}  // namespace yarv
