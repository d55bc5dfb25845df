// Configurations the manager pushes on the control stream: queued under a token
// (latest wins), drained on the serial chain, processed into the tunnel model and
// applied in place, kept, or rebuilt.
#include <QString>

#include <fmt/format.h>

#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"
#include "app/yarv/vpn/desktop_vpn_chain.h"
#include "app/yarv/vpn/desktop_vpn_log_text.h"
#include "platform/stack_trace/stack_trace.h"

namespace yarv {

using desktop_vpn::flag;
using desktop_vpn::trimmed;
using desktop_vpn::describe;

using connection::UserIntent;
using connection::VpnTunnelState;

namespace {

constexpr char kConfigTag[] = "win.grpc.config";
constexpr char kCacheTag[] = "win.vpn.cache";
constexpr char kWgTag[] = "win.vpn.wg";

// The flag, not a test for empty output, decides on the comma, so an empty first item still shows:
// "" and "a" give ",a".
std::string joined(const google::protobuf::RepeatedPtrField<std::string>& items) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    out += item;
  }
  return out;
}

}  // namespace

// Only queues the configuration. The work is left to a drain on the serial chain, so it cannot
// interleave with a start or another drain that is suspended halfway.
kit::Task<void> DesktopVpnService::onGrpcConfigReceived(ControlStreamMessage stream) {
  if (intent() == UserIntent::userDisconnect) {
    log_.info("gRPC config ignored, user disconnected", kConfigTag);
    co_return;
  }
  // Checked before a token is taken, so a refused configuration never enters the queue.
  if (isUnsupportedProvider(stream, "streamPush")) {
    co_await terminateForUnsupportedProvider();
    co_return;
  }
  stream_->beginPortHealthConfigGeneration("grpcOnlineConfigReceived");
  const int64_t token = state_.queueLatestGrpcConfig(stream);
  log_.info(fmt::format("gRPC config queued token={} lifecycle={} retrying={} startInProgress={} unhealthy={} "
                        "recovery={}",
                        token, connection::vpnTunnelStateText(lifecycle()), flag(retrying()),
                        flag(state_.startInProgress), flag(unhealthy()), flag(unhealthyRecovery())),
            kConfigTag);
  scheduleGrpcConfigDrain();
}

void DesktopVpnService::scheduleGrpcConfigDrain() {
  // Returning here loses nothing: the configuration stays in state_.pendingGrpcConfig. A drain
  // that is already scheduled will pick up the latest one, so a burst of pushes shares one chain
  // step.
  if (drainScheduled_ || teardownInProgress_ || pendingStops_ >= 1) return;
  // Must be set before the step is queued. drainStep clears it when the pass is over.
  drainScheduled_ = true;
  auto queued = runSerialized<void>([this] { return drainStep(); });
  (void)queued;  // nobody waits for a drain
}

// One chain step around the drain. It catches whatever the drain throws, because nobody reads this
// step's result, and then decides whether another pass is needed.
kit::Task<void> DesktopVpnService::drainStep() {
  // The local copy outlives the service, so it can still be read after a suspension when the
  // members may be gone.
  auto alive = alive_;
  std::string failure;
  try {
    co_await drainLatestGrpcConfigs();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  // Comes before the logging below, since log_ is a member too.
  if (!*alive) co_return;
  if (!failure.empty())
    log_.error(fmt::format("gRPC config drain failed error={} stack={}", failure,
                           platform::currentStackTrace()),
               kConfigTag);
  // Cleared before the reschedule below; with the flag still set, scheduleGrpcConfigDrain would
  // return at once.
  drainScheduled_ = false;
  // A configuration held back by a pending port report is not rescheduled here, as the next pass
  // would only defer it again and the steps would spin. rebuildAfterPortReport or
  // cancelUnhealthyPortReport schedules that drain once the gate opens.
  if (!state_.pendingGrpcConfig || state_.unhealthyPortReportPending || intent() == UserIntent::userDisconnect) {
    if (canResumePortHealthReporting()) resetPortHealth("grpcConfigDrainComplete");
  } else {
    scheduleGrpcConfigDrain();  // something arrived meanwhile
  }
}

// Takes one configuration per pass: claim it, process it, check that it is still wanted, apply it.
// The passes go on until the slot is empty or a disconnect, stop or port report gets in the way.
kit::Task<void> DesktopVpnService::drainLatestGrpcConfigs() {
  if (state_.unhealthyPortReportPending) {
    log_.info("defer gRPC config until unhealthy port report succeeds", kConfigTag);
    co_return;
  }
  if (teardownInProgress_ || pendingStops_ > 0) {
    log_.info(fmt::format("defer gRPC config drain until pending tunnel stop completes streamTeardown={} pendingStops={}",
                          flag(teardownInProgress_), pendingStops_),
              kConfigTag);
    co_return;
  }
  auto alive = alive_;
  // Tested again on every pass, because processing and applying both suspend and a stop or
  // disconnect may arrive in between.
  while (intent() != UserIntent::userDisconnect && !teardownInProgress_ && pendingStops_ == 0) {
    if (!state_.pendingGrpcConfig) co_return;
    PendingGrpcConfig config = std::move(*state_.pendingGrpcConfig);
    // Moving out of an optional leaves it engaged, so it has to be reset. The empty slot can then
    // take a push that arrives while this one is processed.
    state_.pendingGrpcConfig.reset();
    if (state_.unhealthyPortReportPending) {
      state_.restorePendingGrpcConfig(std::move(config));
      log_.info("restore queued config because unhealthy report is still pending", kConfigTag);
      co_return;
    }
    const int64_t token = config.token;
    const int64_t generation = config.streamGeneration;
    // Control stream sessions are numbered. A configuration from an earlier session is dropped,
    // and the loop goes on in case a newer one is in the slot.
    if (generation != state_.streamGeneration) {
      log_.info(fmt::format("discard queued config from old stream token={} generation={}", token, generation),
                kConfigTag);
      continue;
    }
    log_.info(fmt::format("process queued gRPC config token={}", token), kConfigTag);
    // Processing suspends, so what was true before it may no longer hold. The checks that follow
    // repeat the gate, intent, stream and token tests before the tunnel is touched.
    const ProcessOutcome outcome = co_await processAndCacheConfig(config.stream, token, generation);
    if (!*alive) co_return;
    if (!outcome.error.empty()) {
      log_.error(fmt::format("process gRPC config failed token={} error={} stack={}", token, outcome.error,
                             platform::currentStackTrace()),
                 kConfigTag);
      // A configuration that fails to process is not put back; the loop moves on to whatever was
      // queued since.
      continue;
    }
    if (state_.unhealthyPortReportPending) {
      log_.info(fmt::format("restore processed config until unhealthy report succeeds token={}", token), kConfigTag);
      // The stream was passed by value, so config is still whole here and can be processed again
      // from the start when the gate opens.
      state_.restorePendingGrpcConfig(std::move(config));
      co_return;
    }
    if (intent() == UserIntent::userDisconnect) {
      state_.resetConfigState();
      continue;
    }
    if (state_.streamGeneration != generation) {
      // processAndCacheConfig has already recorded this token as prepared. Zeroing both tokens
      // keeps a later start from matching the expired configuration in isExpectedConfigCurrent.
      state_.preparedToken = 0;
      state_.preparedStreamGeneration = state_.streamGeneration;
      state_.pendingStartToken = 0;
      log_.info(fmt::format("discard config from expired stream session token={}", token), kConfigTag);
      continue;
    }
    // If token 5 was queued while token 4 was processed, 5 > 4 skips the apply and the next pass
    // takes 5, which spares a rebuild that would be undone at once.
    if (state_.queuedToken() > token) {
      log_.info(fmt::format("skip superseded gRPC config token={} before tunnel apply", token), kConfigTag);
      continue;
    }
    syncConnectedDisplayForConfig(config.stream, token, generation);
    co_await applyPreparedGrpcConfig(token, generation, outcome.changed);
    if (!*alive) co_return;
  }
}

// Feeds the message into the tunnel model, records its token as prepared and reports whether it
// differs from the cached configuration. Expected failures come back as text in the outcome. The
// message is taken by value because the coroutine still needs it after suspending.
kit::Task<DesktopVpnService::ProcessOutcome> DesktopVpnService::processAndCacheConfig(ControlStreamMessage stream,
                                                                                     int64_t token,
                                                                                     int64_t streamGeneration) {
  ProcessOutcome outcome;
  auto service = networkService();
  auto vn = network();
  if (!service || !vn) {
    outcome.error = "no tunnel model";
    co_return outcome;
  }
  const connection::OnlineConfig config = stream.onlineconfig();
  auto alive = alive_;
  const std::string error = co_await service->processOnlineConfig(stream);
  if (!*alive) co_return outcome;
  if (!error.empty()) {
    outcome.error = error;
    co_return outcome;
  }
  markSessionReady("grpc_action_connect_windows");
  provider_ = connection::normalizeTunnelProvider(config.tunnelprovider());
  bool changed = false;
  if (provider_ == connection::TunnelProvider::ssh) {
    // Read before currentConfig_ is replaced below; afterwards the old and new keys would be
    // equal.
    const std::string previousKey = currentConfig_ ? trimmed(currentConfig_->ssh().clientprivatekey()) : std::string();
    const bool keyChanged = previousKey != trimmed(config.ssh().clientprivatekey());
    currentConfig_ = config;
    const std::string signature = sshConfigSignature(config);
    // The signature leaves out the client private key, so a new key alone has to count through
    // keyChanged. An empty stored signature means no SSH configuration was cached yet and also
    // counts as changed.
    changed = lastSshConfigSignature_.empty() || lastSshConfigSignature_ != signature ? true : keyChanged;
    lastSshConfigSignature_ = signature;
    state_.preparedToken = token;
    state_.preparedStreamGeneration = streamGeneration;
    log_.info(fmt::format("SSH config cached configSeq={} changed={} keyChanged={}", token, flag(changed),
                          flag(keyChanged)),
              kCacheTag);
  } else {
    // For WireGuard the whole generated text serves as the signature, so any difference in it
    // counts as a change, as does having no stored text.
    const std::string text = vn->generateWireGuardConfig();
    changed = vn->config.empty() || vn->config != text;
    vn->config = text;
    state_.preparedToken = token;
    state_.preparedStreamGeneration = streamGeneration;
    log_.info(fmt::format("VPN config cached configSeq={} changed={}", token, flag(changed)), kCacheTag);
  }
  // Only an established connection shows as reconnecting; during a first connect the display is
  // left alone.
  if (changed && !retrying() && hasEstablishedConnection()) {
    setRetrying(true);  // reconnecting until the change is applied
    refreshVpnDisplayState();
  }
  outcome.changed = changed;
  co_return outcome;
}

// Tries the least disruptive way first: apply to the running tunnel, else keep it if nothing
// changed, else stop it and start again. The start happens only if the token is still current
// after the stop.
kit::Task<bool> DesktopVpnService::applyPreparedGrpcConfig(int64_t token, int64_t generation, bool changed) {
  if (token != state_.preparedToken || generation != state_.preparedStreamGeneration ||
      generation != state_.streamGeneration || intent() == UserIntent::userDisconnect)
    co_return false;
  auto alive = alive_;
  // A lambda rather than a stored result, because the state can change across the awaits below. A
  // tunnel stopped for recovery counts as stopped whatever the lifecycle says.
  const auto isStopped = [this] {
    return lifecycle() == VpnTunnelState::disconnected || lifecycle() == VpnTunnelState::idle ||
           tunnelStoppedForRecovery_;
  };
  // SSH tries the hot apply in any running state, WireGuard only when connected. A tunnel that is
  // already stopped skips both and goes on to the start.
  if (provider_ == connection::TunnelProvider::ssh && !isStopped()) {
    if (co_await hotApplySshConfig(token, changed)) co_return true;
    if (!*alive) co_return false;
    log_.warning(fmt::format("ssh hot apply failed, fall back to rebuild token={}", token), kConfigTag);
  } else if (provider_ == connection::TunnelProvider::wireGuard && !isStopped() &&
             lifecycle() == VpnTunnelState::connected) {
    if (co_await hotApplyWireGuardConfig(token)) {
      if (!*alive) co_return false;
      setRetrying(false);
      resetGrpcReconnectTeardown();
      refreshVpnDisplayState();
      co_return true;
    }
    if (!*alive) co_return false;
    log_.warning(fmt::format("wireguard hot apply failed, fall back to rebuild token={}", token), kConfigTag);
  }
  // An unchanged configuration is not enough to keep the tunnel. With changed=false but
  // unhealthy() true, the code goes on to the stop and start below.
  if (!changed && !isStopped() && lifecycle() == VpnTunnelState::connected && !teardownInProgress_ &&
      !teardownApplied_ && !unhealthy() && !unhealthyRecovery()) {
    setRetrying(false);
    resetGrpcReconnectTeardown();
    refreshVpnDisplayState();
    if (hasStablePortHealthSession()) resetPortHealth("grpcConfigUnchangedTunnelConnected");
    log_.info(fmt::format("gRPC config unchanged, keep current tunnel token={}", token), kConfigTag);
    co_return true;
  }
  // Claims the coming start for this token. The check before the start and isExpectedConfigCurrent
  // both compare against it, so overwriting it during the stop turns this start away.
  state_.pendingStartToken = token;
  if (!isStopped()) {
    log_.info(fmt::format("stop old tunnel before config token={} changed={} unhealthy={} recovery={}", token,
                          flag(changed), flag(unhealthy()), flag(unhealthyRecovery())),
              kConfigTag);
    stream_->pausePortHealthReporting(unhealthy(), "grpcConfigApply");
    // Makes isStopped() true for configurations that come later, until startBody clears the flag
    // after a successful start.
    if (unhealthy() || unhealthyRecovery()) tunnelStoppedForRecovery_ = true;
    // Called directly because this already runs on the serial chain: awaiting a newly queued step
    // would wait for itself. The start after the stop is declined, since this method does its own
    // below.
    co_await stopInternal(/*isReconnect=*/true, /*startPendingAfterStop=*/false);
    if (!*alive) co_return false;
  }
  if (intent() == UserIntent::userDisconnect) {
    state_.resetConfigState();
    co_return false;
  }
  // The drain loop that called this picks up the newer configuration on its next pass.
  if (state_.queuedToken() > token) {
    log_.info(fmt::format("defer tunnel start because newer config is queued token={}", token), kConfigTag);
    co_return false;
  }
  if (token == state_.preparedToken && token == state_.pendingStartToken &&
      generation == state_.preparedStreamGeneration && generation == state_.streamGeneration) {
    log_.info(fmt::format("start tunnel with prepared gRPC config token={} changed={}", token, flag(changed)),
              kConfigTag);
    armGrpcReconnectTeardownGuard("grpc_config_apply");
    beginUserConnectAttempt(/*resetTrafficStats=*/false, /*resetUiConfig=*/false);
    updateLifecycle(VpnTunnelState::connecting);
    // With an explicit token startBody does not give way to a waiting configuration; it checks
    // that this one is still current instead.
    co_return co_await startInternal(/*isReconnect=*/true, token, generation);
  }
  log_.info(fmt::format("skip stale tunnel start token={} prepared={} pending={}", token, state_.preparedToken,
                        state_.pendingStartToken),
            kConfigTag);
  co_return false;
}

// Serves both a change to a running tunnel and the first bring-up from establishVpnConnection.
// False covers a missing model, arguments that cannot be built, a failed call and a refusal by the
// service; the caller decides what follows.
kit::Task<bool> DesktopVpnService::hotApplyWireGuardConfig(int64_t token) {
  auto vn = network();
  if (!vn) co_return false;
  WireGuardApplyInputs inputs;
  inputs.endpoint = vn->endpoint;
  inputs.privateKeyBase64 = vn->tunnelPrivateKey();
  inputs.keySource = vn->deliveredPrivateKey.empty() ? "local" : "delivered";
  inputs.allowedIps = vn->actualAllowedIPs;
  inputs.clientVirtualIp = vn->clientVirtualIP.value();
  inputs.servicePublicKey = vn->servicePubKey;
  inputs.serviceVirtualIp = vn->serviceVirtualIP.value();
  inputs.dnsServers = vn->dnsServers;
  inputs.managerIps = managerIps_;
  WireGuardApplyBuild build = buildWireGuardApplyArgs(inputs);
  // Blanks the key copy held in inputs after its last use; it has to follow the build, which reads
  // it.
  std::fill(inputs.privateKeyBase64.begin(), inputs.privateKeyBase64.end(), '\0');
  if (!build.arguments) {
    log_.error(build.error, kWgTag);
    co_return false;
  }
  auto& facade = ensureConnectionFacade();
  // Each apply gets its own number, higher than the last one used here.
  const int64_t generation = ++generation_;
  log_.info(fmt::format("hot apply generation={} token={} allowedIps={}", generation, token,
                        build.arguments->allowedIps.size()),
            kWgTag);
  // The log above reads the arguments first, because the call below moves them away.
  auto alive = alive_;
  TunnelCall<bool> answer = co_await facade.applyWireGuardUnified(std::move(*build.arguments), generation);
  if (!*alive) co_return false;
  if (!answer.ok()) {
    log_.error("hot apply failed: " + describe(*answer.error), kWgTag);
    // Ends the attempt at once if the service is not installed; other errors only return false.
    failAttemptWhenServiceMissing(*answer.error);
    co_return false;
  }
  if (!answer.value) {
    log_.warning("service rejected the config", kWgTag);
    co_return false;
  }
  co_return true;
}

// Fields are split by "|" and list items by ",". Order counts: the same DNS servers in another
// order give a different signature. The client private key is absent, so processAndCacheConfig
// compares it separately.
std::string DesktopVpnService::sshConfigSignature(const connection::OnlineConfig& c) {
  return c.serviceendpoint() + "|" + c.ssh().clientvirtualip() + "|" + c.ssh().servicevirtualip() + "|" +
         c.ssh().servicepublickey() + "|" + joined(c.proxycidrs()) + "|" + joined(c.dns());
}

bool DesktopVpnService::isUnsupportedProvider(const ControlStreamMessage& stream, const std::string& source) const {
  const std::string raw = stream.onlineconfig().tunnelprovider();
  if (connection::normalizeTunnelProvider(raw) != connection::TunnelProvider::unsupported) return false;
  log_.error(fmt::format("reject unsupportedProvider source={} provider=unsupported raw={}", source, raw),
             "win.vpn.provider");
  return true;
}

kit::Task<void> DesktopVpnService::terminateForUnsupportedProvider() {
  errorToast("tunnelProviderUnsupported");
  // Set before the first suspension, so chain steps that check the intent back out while the
  // stream and tunnel are being closed.
  updateIntent(UserIntent::userDisconnect);
  state_.resetConfigState();
  resetGrpcReconnectTeardown();
  auto alive = alive_;
  co_await stream_->disposeStream();
  if (!*alive) co_return;
  co_await stop({.isReconnect = false, .userIntent = false});
}

void DesktopVpnService::syncConnectedDisplayForConfig(const ControlStreamMessage& stream, int64_t token,
                                                      int64_t generation) {
  std::string networkId = stream.onlineconfig().networkid();
  // The network falls back to the user's selection, but the node has no fallback: without a node
  // id the display is left as it is.
  if (networkId.empty()) {
    if (const auto& selected = controller().selectedNetwork.value()) networkId = selected->id();
  }
  const std::string nodeId = stream.onlineconfig().servicenodeid();
  if (networkId.empty() || nodeId.empty()) return;
  std::weak_ptr<bool> weak = alive_;
  // Lets the sync ask later whether its configuration still counts. With token 7 prepared and 8
  // queued, 7 >= 8 is false and the answer turns to no.
  auto isCurrent = [this, weak, token, generation]() -> std::optional<bool> {
    if (!weak.lock()) return false;
    return intent() != UserIntent::userDisconnect && state_.streamGeneration == generation &&
           generation == state_.preparedStreamGeneration && state_.preparedToken == token &&
           token >= state_.queuedToken();
  };
  // Not awaited, so the tunnel apply does not wait for the display.
  auto syncing = controller().syncConnectedDisplaySelection(effectiveAutoSelect(), networkId, nodeId,
                                                            stream_->streamUserGroup().value_or(std::string()),
                                                            isCurrent);
  (void)syncing;
}

// Opens the gate without a successful report. A held configuration is drained only if the caller
// asks for it and no new one is expected from a reconnecting stream.
void DesktopVpnService::cancelUnhealthyPortReport(bool resumePendingConfig) {
  if (state_.completeUnhealthyPortReport())
    log_.info(fmt::format("cancel unhealthy port report gate resumePendingConfig={}", flag(resumePendingConfig)),
              "vpn.unhealthy");
  if (resumePendingConfig && state_.pendingGrpcConfig && intent() != UserIntent::userDisconnect &&
      !grpcStreamReconnect() && !state_.awaitingGrpcConfig)
    scheduleGrpcConfigDrain();
}

}  // namespace yarv
