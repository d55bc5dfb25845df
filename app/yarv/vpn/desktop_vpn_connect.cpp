// The connect: start and its pass on the chain, the WireGuard bring-up, the first
// connect's readiness gate, and the success and failure paths.
#include <QString>

#include <fmt/format.h>

#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "app/kit/locator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/display/display_names.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"
#include "app/yarv/grpc_stream/desktop/grpc_stream_channel_desktop.h"
#include "app/yarv/vpn/desktop_vpn_chain.h"
#include "app/yarv/vpn/desktop_vpn_log_text.h"

namespace yarv {

using desktop_vpn::flag;
using desktop_vpn::trimmed;

using connection::UserIntent;
using connection::VpnDisplayState;
using connection::VpnTunnelState;

namespace {

constexpr char kCacheTag[] = "win.vpn.cache";
constexpr char kReadinessTag[] = "win.vpn.readiness";

}  // namespace

// ---- helpers shared by the connect path

std::shared_ptr<connection::VirtualNetwork> DesktopVpnService::network() const {
  // A dependency passed in wins over the locator. The result may be null, so callers test it.
  return deps_.machine.network ? deps_.machine.network : kit::Locator::instance().find<connection::VirtualNetwork>();
}

std::shared_ptr<connection::VirtualNetworkService> DesktopVpnService::networkService() const {
  return deps_.networkService ? deps_.networkService
                              : kit::Locator::instance().find<connection::VirtualNetworkService>();
}

void DesktopVpnService::errorToast(const char* key) const { appui::showFeedbackErrorToast(QString::fromUtf8(key)); }

void DesktopVpnService::resetPortHealth(const std::string& reason) {
  if (deps_.resetPortHealthObservation)
    deps_.resetPortHealthObservation(reason);
  else
    stream_->resetPortHealthObservation(reason);
}

// Gives startBody the cached values to judge whether a prepared configuration can be reused. The
// map contains the client private key, so it does not belong in a log.
std::map<std::string, std::string> DesktopVpnService::getCurrentConfig() const {
  auto vn = network();
  if (!vn) return {};
  return {{"config", vn->config},
          {"endpoint", vn->endpoint},
          {"clientPubKey", vn->clientPubKey},
          {"clientPrivateKey", vn->clientPrivateKey}};
}

void DesktopVpnService::armGrpcReconnectTeardownGuard(const std::string& reason) {
  const int64_t until = kit::processClock().wallNowMs() + kTeardownGuardMs;
  // The guard only ever moves later: if it runs until 10000 and a new arm computes 9000, because
  // the wall clock was set back, 10000 stays.
  if (until > teardownGuardUntilMs_) teardownGuardUntilMs_ = until;
  log_.info(fmt::format("arm teardown guard reason={} untilMs={}", reason, teardownGuardUntilMs_),
            "win.grpc.reconnect");
}

// ---- start

kit::Task<bool> DesktopVpnService::start(connection::VpnStartOptions options) {
  // These resets run at once, ahead of the serial chain, so steps already waiting there see the
  // new intent when their turn comes.
  if (options.userIntent) {
    updateIntent(UserIntent::userConnect);
    resetGrpcReconnectTeardown(true);
    state_.resetDisconnectDebounce();
    // A reconnect keeps the prepared configuration and the readiness state; only a fresh connect
    // starts from nothing.
    if (!options.isReconnect) resetInitialConnectState();
  }
  if (options.isReconnect) armGrpcReconnectTeardownGuard("start_reconnect");
  beginUserConnectAttempt(!options.isReconnect, !options.isReconnect);
  const bool isReconnect = options.isReconnect;
  // Goes through the chain so that it cannot overlap a drain or another start. Steps already on
  // the chain call startInternal directly instead.
  co_return co_await runSerialized<bool>([this, isReconnect] { return startInternal(isReconnect); });
}

void DesktopVpnService::resetInitialConnectState() {
  clearInitialConnectAttempt();
  state_.resetConfigState();
}

void DesktopVpnService::clearInitialConnectAttempt() {
  readinessProbe_.stop();
  setRetrying(false);
  initialReadinessDone_ = false;
  readinessRebuildAttempted_ = false;
  tunnelStoppedForRecovery_ = false;
  // Makes a probe still in flight stale: waitForInitialReadinessOrRecover compares its own number
  // with this one once the probe returns.
  ++readinessAttemptSeq_;
  resetConnectionUnhealthyState();
  teardownGuardUntilMs_ = 0;
  // Zero means not connected yet, which is one of the conditions that arm the readiness gate
  // again.
  connectedAtMs().set(0);
}

// Wraps startBody so that startInProgress is cleared after both a result and an exception. An
// exception becomes false here, while a plain false from startBody is passed on without a toast or
// cleanup.
kit::Task<bool> DesktopVpnService::startInternal(bool isReconnect, std::optional<int64_t> expectedConfigToken,
                                                 std::optional<int64_t> expectedStreamGeneration) {
  state_.startInProgress = true;
  log_.info(fmt::format("[WindowsVpn] 启动 VPN 连接 (isReconnect={})", flag(isReconnect)));
  auto alive = alive_;
  bool ok = false;
  // The text is kept for later because C++ does not allow co_await inside a catch block, and the
  // cleanup below needs it.
  std::string failure;
  try {
    ok = co_await startBody(isReconnect, expectedConfigToken, expectedStreamGeneration);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!*alive) co_return false;
  state_.startInProgress = false;
  if (!failure.empty()) {
    log_.error("Windows VPN connect failed: " + failure);
    // While retrying, the failure is only logged: no toast appears and the retrying state stays.
    if (!retrying()) {
      co_await cleanupResources();
      errorToast("yarvConnectionError");
      handleStartFailed(isReconnect);
    }
    co_return false;
  }
  if (ok && canResumePortHealthReporting()) resetPortHealth("windowsTunnelStartSuccess");
  co_return ok;
}

// Picks a cached or fetched configuration, brings the tunnel up and commits the success. The
// configuration's token is checked again after the suspensions, since a newer push may replace it
// at those points.
kit::Task<bool> DesktopVpnService::startBody(bool isReconnect, std::optional<int64_t> expectedToken,
                                             std::optional<int64_t> expectedGeneration) {
  // Only a start without a token gives way to a waiting configuration. The drain's own start
  // carries one; deferring that as well would send it round in circles.
  if (!expectedToken && state_.pendingGrpcConfig) {
    log_.info("defer queued start because newer gRPC config is waiting", kCacheTag);
    scheduleGrpcConfigDrain();
    co_return false;
  }
  if (!isExpectedConfigCurrent(expectedToken, expectedGeneration)) {
    log_.info(fmt::format("skip superseded prepared config before start token={}", expectedToken.value_or(0)),
              kCacheTag);
    co_return false;
  }

  int64_t token = 0;
  int64_t generation = 0;
  bool cached = state_.canUsePreparedConfig(getCurrentConfig(), isReconnect);
  // Asked only when the prepared configuration is usable at all; a no here leads to a fetch.
  if (cached) cached = co_await isSshSessionKeyStillValid();
  if (cached) {
    // pendingStartToken is not set on this path, so it must already equal this token or the check
    // after the cleanup refuses the start. rebuildAfterPortReport and applyPreparedGrpcConfig set
    // it beforehand.
    token = expectedToken.value_or(state_.preparedToken);
    generation = expectedGeneration.value_or(state_.preparedStreamGeneration);
    log_.info(fmt::format("use cached config for reconnect token={}", state_.pendingStartToken), kCacheTag);
  } else {
    if (!co_await fetchConfigFromServer(isReconnect)) co_return false;
    token = state_.preparedToken;
    generation = state_.preparedStreamGeneration;
    // The check after the cleanup requires the prepared and pending tokens to be equal.
    state_.pendingStartToken = token;
  }

  co_await cleanupResources();
  if (intent() == UserIntent::userDisconnect) {
    handleInitialConnectFailed();
    co_return false;
  }
  if (!isExpectedConfigCurrent(token, generation)) {
    log_.info(fmt::format("skip superseded prepared config after cleanup token={}", token), kCacheTag);
    co_return false;
  }
  co_await saveUserSelection();
  const bool ok = co_await establishVpnConnection();
  // The tunnel is up, but on a configuration that was replaced during the bring-up. It is stopped
  // again rather than reported as connected.
  if (ok && !isExpectedConfigCurrent(token, generation)) {
    log_.info(fmt::format("stop tunnel started from superseded config token={}", token), kCacheTag);
    stream_->pausePortHealthReporting(unhealthy(), "configSupersededDuringStart");
    co_await stopInternal(/*isReconnect=*/true, /*startPendingAfterStop=*/false);
    co_return false;
  }
  if (!ok) co_return false;  // the attempt's timer ends it
  tunnelStoppedForRecovery_ = false;
  armGrpcReconnectTeardownGuard("tunnel_connect_success");
  resetGrpcReconnectTeardown(!grpcStreamReconnect());
  // Cleared only after the last currency check, which compares against it.
  state_.pendingStartToken = 0;
  // With the control stream still reconnecting, the connection goes on showing as retrying
  // although the tunnel is up.
  setRetrying(grpcStreamReconnect());
  onDesktopConnectSuccess();
  co_return true;
}

bool DesktopVpnService::isExpectedConfigCurrent(std::optional<int64_t> token,
                                                std::optional<int64_t> generation) const {
  // No token means the caller has no demands, so the check passes. A token without a stream
  // generation fails.
  if (!token) return true;
  if (!generation) return false;
  if (state_.awaitingGrpcConfig) return false;
  if (state_.streamGeneration != *generation || *generation != state_.preparedStreamGeneration) return false;
  // With token 5 prepared and pending, the check passes while 5 is the newest queued, and fails
  // once 6 arrives because 5 >= 6 is false.
  return *token >= state_.queuedToken() && *token == state_.preparedToken && *token == state_.pendingStartToken;
}

kit::Task<void> DesktopVpnService::saveUserSelection() {
  auto& c = controller();
  // Auto-select stores just the flag, so the server id and name saved earlier stay in storage.
  if (c.isAutoSelect()) {
    app::UserLoginStorage::setServerAutoSelect(true);
  } else {
    const auto& node = c.selectedServer.value();
    app::UserLoginStorage::setServerId(QString::fromStdString(node.id()));
    app::UserLoginStorage::setServerName(connection::localizedName(node));
    app::UserLoginStorage::setServerAutoSelect(false);
  }
  if (const auto& network = c.selectedNetwork.value()) {
    app::UserLoginStorage::setNetwork(QString::fromStdString(network->id()));
    app::UserLoginStorage::setNetworkUserGroup(QString::fromStdString(network->usergroup()));
    app::UserLoginStorage::setNetworkName(connection::localizedName(*network));
  }
  co_return;
}

kit::Task<bool> DesktopVpnService::establishVpnConnection() {
  auto& facade = ensureConnectionFacade();
  // The stream listener is attached before the provider's tunnel is brought up.
  if (deps_.addGrpcStreamListener)
    co_await deps_.addGrpcStreamListener(facade.plugin());
  else
    co_await GrpcStreamChannelDesktop::addGrpcStreamListener(facade.plugin());

  switch (provider_) {
    case connection::TunnelProvider::ssh:
      co_return co_await establishSshConnection();
    case connection::TunnelProvider::wireGuard: {
      // Runs before the apply, which takes its number by incrementing generation_.
      co_await adoptServiceGeneration();
      if (!co_await hotApplyWireGuardConfig(state_.preparedToken)) {
        log_.error("[WindowsVpn] unified service path failed, connect aborted");
        co_return false;
      }
      // The service accepting the configuration is not enough on a first connect: the node must
      // also answer a probe through the tunnel, or the gate must end in another way.
      if (!co_await waitForInitialReadinessOrRecover()) co_return false;
      log_.info("[WindowsVpn] tunnel connected via unified service");
      co_return true;
    }
    default:
      log_.error("[WindowsVpn] unsupported tunnel provider=unsupported");
      co_return false;
  }
}

// ---- the readiness gate of a user's first connection

bool DesktopVpnService::shouldGateInitialReadiness() const {
  // The gate is armed only while the user wants a connection, none has been recorded and the gate
  // has not finished. Later reconnects therefore pass without a probe. The const_cast is there
  // only to read the value.
  return intent() == UserIntent::userConnect && const_cast<DesktopVpnService*>(this)->connectedAtMs().value() == 0 &&
         !initialReadinessDone_;
}

// True from the moment the single rebuild is claimed until the gate finishes or the attempt is
// cleared.
bool DesktopVpnService::isInitialReadinessRebuildPending() const {
  return readinessRebuildAttempted_ && !initialReadinessDone_ && intent() == UserIntent::userConnect &&
         const_cast<DesktopVpnService*>(this)->connectedAtMs().value() == 0;
}

kit::Task<bool> DesktopVpnService::waitForInitialReadinessOrRecover() {
  if (!shouldGateInitialReadiness()) co_return true;
  auto vn = network();
  const QString host = vn ? QString::fromStdString(vn->serviceVirtualIP.value()).trimmed() : QString();
  const int64_t port = vn ? vn->probePort : 0;
  // Without a usable target nothing can be probed, so the gate is completed instead of holding the
  // connection in connecting. A missing model gives port 0 and ends up here too.
  if (host.isEmpty() || port < 1 || port > 65535) {
    log_.warning(fmt::format("skip readiness probe because target missing host={} port={}", host.toStdString(), port),
                 kReadinessTag);
    completeInitialReadiness();
    co_return true;
  }
  // Numbers this probe. If it is 3 and clearInitialConnectAttempt moves the counter to 4
  // meanwhile, the result of 3 is ignored.
  const int64_t attempt = ++readinessAttemptSeq_;
  if (intent() == UserIntent::userDisconnect) co_return false;
  log_.info(fmt::format("readiness probe window recoveryAttempted={} host={} port={}", flag(readinessRebuildAttempted_),
                        host.toStdString(), port),
            kReadinessTag);
  auto alive = alive_;
  const bool passed = co_await readinessProbe_.probeOnce(host, static_cast<int>(port));
  if (!*alive) co_return false;
  if (intent() == UserIntent::userDisconnect || attempt != readinessAttemptSeq_) co_return false;
  if (!passed) co_return handleInitialReadinessFailed();
  completeInitialReadiness();
  co_return true;
}

// Decides what a failed probe means: wait for a new configuration, rebuild once, go on as
// unhealthy, or give up. True tells the start to carry on as connected.
bool DesktopVpnService::handleInitialReadinessFailed() {
  log_.warning(fmt::format("initial readiness probe failed recoveryAttempted={} preparedToken={}",
                           flag(readinessRebuildAttempted_), state_.preparedToken),
               kReadinessTag);
  if (intent() == UserIntent::userDisconnect) return false;
  if (grpcStreamReconnect() || state_.awaitingGrpcConfig) {
    log_.info("readiness failed while gRPC is reconnecting, wait for new stream config", kReadinessTag);
    return false;
  }
  if (!readinessRebuildAttempted_ && state_.preparedToken != 0) {
    // Set before the stop, so a second failed probe takes the branch below instead of rebuilding
    // again.
    readinessRebuildAttempted_ = true;
    state_.pendingStartToken = state_.preparedToken;
    setRetrying(false);
    updateLifecycle(VpnTunnelState::connecting);
    refreshVpnDisplayState();
    log_.warning("readiness failed, rebuild WireGuard service once", kReadinessTag);
    // Not awaited: the stop waits for this start to end, so waiting for it here would never
    // finish.
    auto stopping = stop({.isReconnect = true, .userIntent = false});
    (void)stopping;  // queued behind this start; its stop starts the owed start again
    return false;
  }
  if (readinessRebuildAttempted_) {
    log_.warning("readiness still failed after rebuild, promote connected for port health reporter", kReadinessTag);
    // Unhealthy until the port-health reporter says otherwise: the node never
    // answered through this tunnel.
    markConnectionUnhealthy();
    completeInitialReadiness(/*probePassed=*/false);
    return true;
  }
  // Reached only when no rebuild was tried and preparedToken is 0, which leaves nothing to rebuild
  // from.
  errorToast("yarvConnectionError");
  handleInitialConnectFailed();
  return false;
}

void DesktopVpnService::completeInitialReadiness(bool probePassed) {
  if (initialReadinessDone_) return;
  // Set before connected is announced, so shouldGateInitialReadiness no longer holds the stage
  // back.
  initialReadinessDone_ = true;
  setRetrying(false);
  log_.info(fmt::format("initial readiness finished probePassed={}, promote connected", flag(probePassed)),
            kReadinessTag);
  // Names the base handler directly, so the override below is not entered.
  VpnServiceSessionReadyMixin::onVpnStageChanged(VpnTunnelState::connected);
}

// The native side may report connected before the probe has answered. That one stage is shown as
// connecting while the gate is armed; other stages pass straight through.
void DesktopVpnService::onVpnStageChanged(VpnTunnelState stage) {
  if (stage == VpnTunnelState::connected && shouldGateInitialReadiness()) {
    log_.info("hold native connected until readiness probe passes", kReadinessTag);
    updateLifecycle(VpnTunnelState::connecting);
    refreshVpnDisplayState();
    return;
  }
  VpnServiceSessionReadyMixin::onVpnStageChanged(stage);
}

void DesktopVpnService::onDesktopConnectSuccess() {
  // The same hold on the start path, so a finished start cannot announce connected ahead of the
  // gate.
  if (shouldGateInitialReadiness()) {
    updateLifecycle(VpnTunnelState::connecting);
    refreshVpnDisplayState();
    return;
  }
  onConnectSuccess();
}

// ---- failures

bool DesktopVpnService::hasEstablishedConnection() const {
  const VpnDisplayState shown = display();
  // Any one sign is enough. A connection shown as reconnecting or unhealthy still counts, so a
  // drop is not mistaken for a failed first connect.
  return const_cast<DesktopVpnService*>(this)->connectedAtMs().value() > 0 ||
         lifecycle() == VpnTunnelState::connected || shown == VpnDisplayState::connected ||
         shown == VpnDisplayState::reconnecting || shown == VpnDisplayState::unhealthy;
}

void DesktopVpnService::failAttemptWhenServiceMissing(const uiengine::PlatformError& error) {
  // No wait mends a missing service: the user reads how to install it now rather
  // than a generic error when the attempt runs out.
  if (error.code != kTunnelServiceNotInstalledCode) return;
  failConnectAttemptNow(QString::fromStdString(error.message));
}

void DesktopVpnService::handleStartFailed(bool isReconnect) {
  // A failed reconnect of an established connection keeps the attempt state; everything else is
  // cleared as a failed first connect.
  if (isReconnect && hasEstablishedConnection()) {
    onConnectFailed();
    return;
  }
  handleInitialConnectFailed();
}

void DesktopVpnService::handleInitialConnectFailed() {
  // Unlike a new attempt, a failed one leaves the configuration state as it is.
  clearInitialConnectAttempt();
  resetGrpcReconnectTeardown();
  onConnectFailed();
  // Comes last, so the display ends as disconnected whatever the calls above made of it.
  setDisplayDirectly(VpnDisplayState::disconnected);
}

kit::Task<void> DesktopVpnService::cleanupResources() {
  auto service = networkService();
  if (!service) co_return;
  auto stopping = service->stopTrafficObfuscation();
  co_await stopping;
}

}  // namespace yarv
