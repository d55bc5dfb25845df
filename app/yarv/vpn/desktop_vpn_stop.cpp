// Ending a tunnel (a user's disconnect and the service's own rebuilds), the
// manager's disconnect command, and the in-place node switch with its rollback.
#include <QString>

#include <fmt/format.h>

#include "app/kit/locator.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/latency/port_sweep.h"
#include "app/shared/modules/connection/network_list/network_list_service.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/yarv/grpc_stream/desktop/grpc_stream_channel_desktop.h"
#include "app/yarv/vpn/desktop_vpn_chain.h"
#include "app/yarv/vpn/desktop_vpn_log_text.h"
#include "platform/stack_trace/stack_trace.h"

namespace yarv {

using desktop_vpn::flag;
using desktop_vpn::describe;

using connection::UserIntent;
using connection::VpnDisplayState;
using connection::VpnTunnelState;

namespace {

constexpr char kGrpcTag[] = "win.grpc";
constexpr char kSwitchTag[] = "win.vpn.node_switch";

}  // namespace

// ---- stop

kit::Task<void> DesktopVpnService::stop(connection::VpnStopOptions options) {
  // The state changes from here to the increment of pendingStops_ come ahead of the co_await, so
  // they take effect even while the stop itself still waits its turn in the serialized queue.
  ++readinessAttemptSeq_;
  readinessProbe_.stop();
  // With userIntent false the recorded intent stays as it is, so the check that follows can still
  // find a userDisconnect set earlier. onDisconnectCommand relies on this: it records the intent
  // itself and then passes false.
  if (options.userIntent) updateIntent(UserIntent::userDisconnect);
  if (intent() == UserIntent::userDisconnect) {
    resetGrpcReconnectTeardown(true);
    state_.resetConfigState();
    tunnelStoppedForRecovery_ = false;
    setRetrying(false);
    setDisplayDirectly(VpnDisplayState::disconnecting);
  }
  // Two cases keep the unhealthy mark. A stop with isReconnect=true keeps it when unhealthy()
  // holds and the user has not disconnected; a stop with isReconnect=false keeps it only when
  // unhealthyRecovery() holds as well. Otherwise the mark is reset.
  const bool keepUnhealthy = (unhealthy() && unhealthyRecovery()) ||
                             (options.isReconnect && unhealthy() && intent() != UserIntent::userDisconnect);
  if (keepUnhealthy) {
    log_.info(fmt::format("stop keep unhealthy state during internal reconnect isReconnect={} lifecycle={} retrying={}",
                          flag(options.isReconnect), connection::vpnTunnelStateText(lifecycle()), flag(retrying())),
              "vpn.unhealthy");
  } else {
    resetConnectionUnhealthyState();
  }
  stream_->pausePortHealthReporting(keepUnhealthy, options.isReconnect ? "tunnelReconnectStop" : "tunnelStop");
  cancelConnectAttempt();

  // Counts waiting stops as well as the running one, since it rises before the queue is entered:
  // two overlapping stops take it 1, 2, 1, 0. isLocalReconnectInFlight() reads it, which puts a
  // stream-outage teardown off until the count is back at zero.
  ++pendingStops_;
  // The coroutine keeps its own share of the flag, so it can still be read after a wait during
  // which the service was destroyed. Members may be touched after a co_await only once this check
  // has passed.
  auto alive = alive_;
  const bool isReconnect = options.isReconnect;
  // The exception is held back until the count has been lowered and the drain scheduled. Thrown
  // straight through, it would leave pendingStops_ raised and isLocalReconnectInFlight() true from
  // then on.
  std::exception_ptr failure;
  try {
    co_await runSerialized<void>([this, isReconnect] { return stopInternal(isReconnect); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  --pendingStops_;
  // A configuration may have been queued while the stop ran. After a user disconnect it is not
  // drained, as that would bring back a tunnel the user has ended.
  if (state_.pendingGrpcConfig && intent() != UserIntent::userDisconnect) scheduleGrpcConfigDrain();
  if (failure) std::rethrow_exception(failure);
}

// Logs a std::exception and passes it on, so stop() can finish its bookkeeping and rethrow to its
// own caller.
kit::Task<void> DesktopVpnService::stopInternal(bool isReconnect, bool startPendingAfterStop) {
  try {
    co_await stopBody(isReconnect, startPendingAfterStop);
  } catch (const std::exception& e) {
    log_.error(std::string("Windows VPN stop failed: ") + e.what());
    throw;
  }
}

// Takes the tunnel down in a fixed order: traffic counter, SSH, resources, then the completion
// hook. With isReconnect=true the stream and the session's configuration survive for the rebuild;
// with false both are dropped. An error returned by the first two plugin calls is logged and the
// stop goes on, so cleanupResources() is still reached.
kit::Task<void> DesktopVpnService::stopBody(bool isReconnect, bool startPendingAfterStop) {
  log_.info(fmt::format("[WindowsVpn] 停止 VPN 连接 (isReconnect={})", flag(isReconnect)));
  auto alive = alive_;
  TunnelPluginChannel& plugin = plugin_ != nullptr ? *plugin_ : TunnelPlugin::registerWith();
  TunnelCall<bool> counter = co_await plugin.stopTrafficCounter();
  if (!*alive) co_return;
  if (!counter.ok()) log_.info("[WindowsVpn] stop traffic counter skipped: " + describe(*counter.error));
  if (facade_) {
    TunnelCall<bool> stopped = co_await facade_->stopSsh(isReconnect ? "reconnect" : "user");
    if (!*alive) co_return;
    if (!stopped.ok()) log_.info("[WindowsVpn] stopSsh skipped: " + describe(*stopped.error));
  }
  // A reconnect skips this block because the prepared configuration may belong to a start that is
  // waiting for this stop, and because its traffic statistics continue across the rebuild.
  if (!isReconnect) {
    state_.resetConfigState();
    currentConfig_.reset();
    lastSshConfigSignature_.clear();
    stream_->setSshSessionPublicKey(std::string());
    tunnelStoppedForRecovery_ = false;
    (deps_.machine.traffic ? *deps_.machine.traffic : connection::TrafficStats::instance()).resetForNewSession();
  }
  co_await cleanupResources();
  if (!*alive) co_return;
  onDisconnectComplete();
  if (isReconnect) {
    // The intent is read again here since the user may have disconnected during the waits above;
    // the prepared start is then dropped instead of resumed.
    if (intent() == UserIntent::userDisconnect) {
      state_.resetConfigState();
    } else if (startPendingAfterStop && state_.pendingStartToken != 0) {
      // A queued configuration is newer than the prepared start, so it goes first. With
      // pendingStartToken 7 and nothing queued, start() is called; with 7 and a queued
      // configuration, the drain is scheduled instead.
      if (!state_.pendingGrpcConfig) {
        log_.info("[WindowsVpn] stop finished, pending start found");
        auto starting = start({.isReconnect = true, .userIntent = false});
        (void)starting;  // queued behind this stop
      } else {
        log_.info("[WindowsVpn] stop finished, newer gRPC config queued before pending start");
        scheduleGrpcConfigDrain();
      }
    }
    co_return;
  }
  // Reached only when isReconnect is false. The stream goes last, after the tunnel's resources
  // have been cleaned up.
  co_await stream_->disposeStream();
}

// ---- the manager's disconnect command

kit::Task<void> DesktopVpnService::onDisconnectCommand(int64_t code) {
  // A repeated command returns before anything is changed, so it neither stops the tunnel again
  // nor shows a second dialog.
  if (state_.isDuplicateDisconnect(code, kit::processClock().wallNowMs())) {
    log_.info(fmt::format("Disconnect command ignored, duplicate code={}", code), kGrpcTag);
    co_return;
  }
  log_.info(fmt::format("Disconnect command received code={}", code), kGrpcTag);
  auto alive = alive_;
  // Code 5 ends in a logout and returns early: the stream disposal, the stop and the dialog below
  // belong to the other codes. An injected streamLogout takes precedence over the global handler.
  if (code == 5) {
    updateIntent(UserIntent::userDisconnect);
    state_.resetConfigState();
    resetGrpcReconnectTeardown();
    log_.info("Disconnect command mapped to logout", kGrpcTag);
    if (deps_.streamLogout) {
      co_await deps_.streamLogout();
    } else if (auto* handler = app::BaseLogoutHandler::globalInstance()) {
      co_await handler->performLogout(app::LogoutReason::streamLogout, app::LogoutType::tokenExpired);
    }
    co_return;
  }
  state_.resetConfigState();
  resetGrpcReconnectTeardown();
  // The intent is recorded before the first wait. Stream events that arrive while the stream is
  // being disposed then find userDisconnect, and the teardown and recovery paths back out on it.
  updateIntent(UserIntent::userDisconnect);
  co_await stream_->disposeStream();
  if (!*alive) co_return;
  co_await stop({.isReconnect = false, .userIntent = false});
  if (!*alive) co_return;
  if (deps_.showDisconnectDialog)
    deps_.showDisconnectDialog(static_cast<int>(code));
  else
    GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, static_cast<int>(code));
}

// ---- in-place node switch

kit::Task<connection::NodeSwitchResult> DesktopVpnService::switchNode(bool autoSelect, std::string networkId,
                                                                      std::string nodeId,
                                                                      std::optional<std::string> userGroup) {
  // Runs in the same queue as stopInternal(), so a stop and a switch do not interleave. The
  // strings are moved into the closure because the step may start later than this call.
  co_return co_await runSerialized<connection::NodeSwitchResult>(
      [this, autoSelect, networkId = std::move(networkId), nodeId = std::move(nodeId),
       userGroup = std::move(userGroup)] { return switchNodeBody(autoSelect, networkId, nodeId, userGroup); });
}


// Marks the switch as in progress, asks the stream for the target's configuration and applies it.
// A missing or unmatched answer, a failed apply or a caught error with a text leads to a rollback
// to the selection noted at the start. The previous display state and reconnect flag are read
// first because the steps below overwrite them.
kit::Task<connection::NodeSwitchResult> DesktopVpnService::switchNodeBody(bool autoSelect, std::string networkId,
                                                                          std::string nodeId,
                                                                          std::optional<std::string> userGroup) {
  auto& c = controller();
  const VpnDisplayState previousDisplay = display();
  const bool previousReconnect = grpcStreamReconnect();
  // Refusals come before any state is changed, so they need no rollback.
  if (intent() == UserIntent::userDisconnect || networkId.empty()) co_return connection::NodeSwitchResult{false, "invalid_state"};

  const auto& selected = c.selectedNetwork.value();
  const auto& connected = c.connectedNetwork.value();
  // The fallback works field by field. If the connected network has id "n1" but an empty user
  // group, and the selected one has group "g2", the origin becomes n1 with g2.
  auto pick = [&](auto field) {
    std::string value = connected ? field(*connected) : std::string();
    if (value.empty() && selected) value = field(*selected);
    return value;
  };
  const std::string fromNetwork = pick([](const connection::NetworkInfo& n) { return n.id(); });
  const std::string fromGroup = pick([](const connection::NetworkInfo& n) { return n.usergroup(); });
  const std::string targetGroup = userGroup.value_or(std::string());
  const connection::LogicalNetworkSwitchIdentity identity{{fromNetwork, fromGroup}, {networkId, targetGroup}};
  const bool changesNetwork = identity.changesNetwork();
  // Without a known origin network a rollback would have nothing to ask for.
  if (changesNetwork && fromNetwork.empty()) co_return connection::NodeSwitchResult{false, "invalid_state"};

  const std::string reason = changesNetwork ? "tray_network_switch" : "tray_node_switch";
  const bool previousAuto = c.connectedAutoSelect.value();
  std::string previousNode;
  // The earlier node matters only for a manual choice; with automatic selection the rollback sends
  // an empty node id.
  if (!previousAuto) {
    if (const auto& server = c.connectedServer.value()) previousNode = server->id();
    if (previousNode.empty()) previousNode = c.selectedServer.value().id();
  }

  cancelUnhealthyPortReport(false);
  resetConnectionUnhealthyState();
  setGrpcStreamReconnect(true);
  resetGrpcReconnectTeardown();
  state_.beginAwaitingGrpcConfig();
  beginAutomaticReconnect(reason);
  // While this is set, a configuration that arrives as a stream event is held back, and the
  // stream's reconnecting and recovered handlers leave their usual work undone.
  nodeSwitchInProgress_ = true;
  nodeSwitchAutoSelect_ = autoSelect;
  nodeSwitchNodeId_ = autoSelect ? std::string() : nodeId;

  auto alive = alive_;
  connection::NodeSwitchResult result;
  std::weak_ptr<bool> weak = alive_;
  auto onConfig = [this, weak](const ControlStreamMessage& message) {
    if (weak.lock()) handleNodeSwitchStreamEvent(message);
  };
  // Captures by reference, so it has to be awaited inside this coroutine, where the captured
  // locals still live.
  const auto restore = [&]() -> kit::Task<void> {
    const bool restored = co_await restoreNodeStream(previousAuto, fromNetwork, previousNode, fromGroup);
    if (*alive) restoreNodeSwitchDisplayState(previousDisplay, restored, previousReconnect);
  };
  // Whatever happens past this point, the switch ends below: the flag is cleared
  // and a configuration held back meanwhile is replayed.
  std::string failure;
  // C++ does not allow co_await in a catch handler. The handlers therefore note a text, and the
  // rollback is awaited after the try block.
  bool mustRestore = false;
  try {
    std::optional<ControlStreamMessage> answer = co_await stream_->switchClientNodeOnline(
        onConfig, autoSelect, networkId, autoSelect ? std::string() : nodeId, targetGroup,
        GrpcStreamClient::kSetupTimeout);
    if (!*alive) co_return result;
    if (answer && matchesNodeSwitchResponse(*answer, autoSelect, networkId, nodeId)) {
      const bool applied = co_await applyNodeSwitchConfig(*answer);
      if (!*alive) co_return result;
      if (applied) {
        setGrpcStreamReconnect(false);
        finishAutomaticReconnect(reason + "_applied");
        if (canResumePortHealthReporting()) resetPortHealth("nodeSwitchApplied");
        // Another network counts as a new session with its own traffic and start time. A node
        // change within the same network keeps both running.
        if (changesNetwork) {
          endTrafficSession();
          connectedAtMs().set(kit::processClock().wallNowMs());
        }
        result = {true, ""};
      } else {
        mustRestore = true;
        result = {false, "config_apply_failed"};
      }
    } else {
      mustRestore = true;
      result = {false, "target_config_unavailable"};
    }
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!*alive) co_return result;
  if (!failure.empty()) {
    log_.error(fmt::format("Switch node failed error={} stack={}", failure, platform::currentStackTrace()),
               kSwitchTag);
    mustRestore = true;
    result = {false, failure};
  }
  if (mustRestore) co_await restore();
  if (!*alive) co_return result;

  // Cleared ahead of the replay, so the configuration held back is received as one outside a
  // switch.
  nodeSwitchInProgress_ = false;
  nodeSwitchAutoSelect_.reset();
  nodeSwitchNodeId_.clear();
  if (deferredSwitchConfig_) {
    // Handed on, not waited for: an unsupported one stops the tunnel, and that
    // stop queues behind this very step.
    ControlStreamMessage deferred = std::move(*deferredSwitchConfig_);
    deferredSwitchConfig_.reset();
    auto receiving = onGrpcConfigReceived(std::move(deferred));
    (void)receiving;
  }
  co_return result;
}

// An answer without a network id is accepted, one without a node id is not. For network "n1" and
// node "s2", an answer naming "s3" matches only under automatic selection.
bool DesktopVpnService::matchesNodeSwitchResponse(const ControlStreamMessage& message, bool autoSelect,
                                                  const std::string& networkId, const std::string& nodeId) {
  const auto& config = message.onlineconfig();
  if (!config.networkid().empty() && config.networkid() != networkId) return false;
  if (config.servicenodeid().empty()) return false;
  return autoSelect || config.servicenodeid() == nodeId;
}

// Shared by the switch and its rollback. False means the configuration was not applied; what to do
// about it is left to the caller.
kit::Task<bool> DesktopVpnService::applyNodeSwitchConfig(ControlStreamMessage message) {
  // Checked first, so a refused configuration leaves port health, latency and the awaiting flag
  // untouched.
  if (isUnsupportedProvider(message, "nodeSwitch")) co_return false;
  stream_->beginPortHealthConfigGeneration("trayNodeSwitchConfig");
  controller().clearUdpProbeLatency();
  state_.awaitingGrpcConfig = false;
  // Taken before the first wait, so processing, applying and the display sync are handed the same
  // pair even if the state moves on meanwhile.
  const int64_t generation = state_.streamGeneration;
  const int64_t token = state_.nextGrpcToken();
  auto alive = alive_;
  const ProcessOutcome outcome = co_await processAndCacheConfig(message, token, generation);
  if (!*alive) co_return false;
  if (!outcome.error.empty()) {
    log_.error(fmt::format("process gRPC config failed token={} error={}", token, outcome.error), kSwitchTag);
    co_return false;
  }
  const bool applied = co_await applyPreparedGrpcConfig(token, generation, outcome.changed);
  if (!*alive) co_return false;
  if (applied) syncConnectedDisplayForConfig(message, token, generation);
  co_return applied;
}

// Requests the earlier selection through the same stream call as the switch, with its own setup
// limit. True requires an answer that matches and has been applied; a caught error is logged and
// becomes false.
kit::Task<bool> DesktopVpnService::restoreNodeStream(bool autoSelect, std::string networkId, std::string nodeId,
                                                     std::string userGroup) {
  if (intent() == UserIntent::userDisconnect) co_return false;
  // A configuration held back during the failed attempt must not be replayed over the restored
  // node. One that arrives during the rollback is held afresh and replayed when the switch ends.
  deferredSwitchConfig_.reset();
  connection::PortSweep::instance().clear();
  beginAutomaticReconnect("tray_node_switch_rollback_pending");
  nodeSwitchAutoSelect_ = autoSelect;
  nodeSwitchNodeId_ = autoSelect ? std::string() : nodeId;
  state_.beginAwaitingGrpcConfig();
  auto alive = alive_;
  std::weak_ptr<bool> weak = alive_;
  auto onConfig = [this, weak](const ControlStreamMessage& message) {
    if (weak.lock()) handleNodeSwitchStreamEvent(message);
  };
  std::string failure;
  try {
    std::optional<ControlStreamMessage> answer = co_await stream_->switchClientNodeOnline(
        onConfig, autoSelect, networkId, autoSelect ? std::string() : nodeId, userGroup, kNodeSwitchRollbackSetup);
    if (!*alive) co_return false;
    if (!answer || !matchesNodeSwitchResponse(*answer, autoSelect, networkId, nodeId)) co_return false;
    co_return co_await applyNodeSwitchConfig(*answer);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (*alive)
    log_.error(fmt::format("Restore previous node stream failed error={} stack={}", failure,
                           platform::currentStackTrace()),
               kSwitchTag);
  co_return false;
}

// Connected before and restored: the reconnect ends. Unhealthy before and restored: the mark is
// set again, because switchNodeBody() had reset it. Reconnecting before, or not restored: the
// display stays in reconnecting.
void DesktopVpnService::restoreNodeSwitchDisplayState(VpnDisplayState previous, bool restored,
                                                      bool previousReconnect) {
  if (restored && previous != VpnDisplayState::reconnecting) {
    setGrpcStreamReconnect(false);
    finishAutomaticReconnect("tray_node_switch_rollback_applied");
    if (previous == VpnDisplayState::unhealthy) markConnectionUnhealthy();
    return;
  }
  setGrpcStreamReconnect(restored ? previousReconnect : true);
  beginAutomaticReconnect("tray_node_switch_rollback_pending");
}

// There is one slot, so a second configuration replaces the first and the latest is replayed.
// Other messages go on to the session during a switch too.
void DesktopVpnService::handleNodeSwitchStreamEvent(const ControlStreamMessage& message) {
  if (message.action() == ControlStreamMessage::ACTION_CONNECT && message.has_onlineconfig() &&
      nodeSwitchInProgress_) {
    deferredSwitchConfig_ = message;
    return;
  }
  onSessionMessage(message);
}

}  // namespace yarv
