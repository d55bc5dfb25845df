/*
 * Turns three inputs, the user's intent, native tunnel stages and session or stream events, into
 * one lifecycle and a set of flags, and derives the display state from them. Most handlers change
 * flags first and then call updateLifecycle or refreshVpnDisplayState, because both read the flags
 * at that moment. A user disconnect outranks the retry and health flags, and handlers for late
 * events check for it before they act. Connect attempts carry a sequence number and an id so that
 * timers left from an earlier attempt do nothing. Coroutines that may outlive the object share
 * alive_ and test it before touching the object again.
 */
#include "app/shared/modules/connection/control/vpn_service_session_ready_mixin.h"

#include <QString>

#include <stdexcept>

#include "app/kit/locator.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"

namespace connection {

namespace {

const char* yesNo(bool v) { return v ? "true" : "false"; }

// UserIntent::none is not a stop: under it the retry and health flags still reach the display.
bool isUserStop(UserIntent intent) { return intent == UserIntent::userDisconnect; }

}  // namespace

// The controller and the network are looked up once, here. A null traffic_ or plugin_ is kept and
// replaced by the process instance at each use.
VpnServiceSessionReadyMixin::VpnServiceSessionReadyMixin(VpnStateMachineDeps deps)
    : controller_(deps.controller ? deps.controller : kit::Locator::instance().find<VpnConnectionController>()),
      network_(deps.network ? deps.network : kit::Locator::instance().find<VirtualNetwork>()),
      traffic_(deps.traffic),
      plugin_(deps.plugin),
      log_(std::move(deps.log)) {
  // Later methods dereference controller_ without a check, so construction must fail here. A null
  // network_ is tolerated and only skips the UI configuration reset.
  if (!controller_) {
    throw std::logic_error("VpnConnectionController is registered before the VPN service");
  }
}

// Coroutines hold their own reference to this flag, so they can still read it after the object is
// gone.
VpnServiceSessionReadyMixin::~VpnServiceSessionReadyMixin() { *alive_ = false; }

int64_t VpnServiceSessionReadyMixin::nowMs() const { return kit::processClock().wallNowMs(); }

VpnDisplayState VpnServiceSessionReadyMixin::display() const { return controller_->vpnDisplayState.value(); }

// Bypasses the derivation in refreshVpnDisplayState. The next refresh replaces the value if the
// flags and lifecycle_ say otherwise.
void VpnServiceSessionReadyMixin::setDisplayDirectly(VpnDisplayState state) { controller_->vpnDisplayState.set(state); }

// Records the flags as they are at the call, so its position among the assignments matters.
// markConnectionUnhealthy, for example, logs after setting unhealthy_ but before the refresh: the
// line shows unhealthy=true beside the previous display.
void VpnServiceSessionReadyMixin::logConnectionFlags(const std::string& message, const std::string& reason,
                                                     const std::string& tag) const {
  std::string line = message;
  if (!reason.empty()) line += " reason=" + reason;
  line += " lifecycle=" + vpnTunnelStateText(lifecycle_);
  line += " intent=" + userIntentText(intent_);
  line += std::string(" retrying=") + yesNo(retrying_);
  line += std::string(" sessionReady=") + yesNo(sessionReady_);
  line += std::string(" tunnelConnected=") + yesNo(tunnelConnected_);
  line += std::string(" unhealthy=") + yesNo(unhealthy_);
  line += std::string(" unhealthyRecovery=") + yesNo(unhealthyRecovery_);
  line += std::string(" grpcStreamReconnect=") + yesNo(grpcStreamReconnect_);
  line += " display=" + vpnDisplayStateText(display());
  log_.info(line, tag);
}

// Derivation order matters: a user stop ignores the three flags.
void VpnServiceSessionReadyMixin::refreshVpnDisplayState() {
  // Example: retrying_ and unhealthy_ together give unhealthy, but with grpcStreamReconnect_ also
  // set they give reconnecting. After a user stop the same flags are passed over and lifecycle_
  // alone decides.
  const bool userStop = isUserStop(intent_);
  VpnDisplayState next;
  if (retrying_ && grpcStreamReconnect_ && !userStop) {
    next = VpnDisplayState::reconnecting;
  } else if (unhealthy_ && !userStop) {
    next = VpnDisplayState::unhealthy;
  } else if (retrying_ && !userStop) {
    next = VpnDisplayState::reconnecting;
  } else {
    next = displayOf(lifecycle_);
  }
  const VpnDisplayState current = display();
  // Makes repeated refreshes free of log lines and display writes, so callers may refresh without
  // checking whether anything changed.
  if (next == current) return;
  std::string reason;
  if (next == VpnDisplayState::reconnecting) {
    reason = "retrying_priority";
  } else if (next == VpnDisplayState::unhealthy) {
    reason = "unhealthy_priority";
  } else {
    reason = "lifecycle_" + vpnTunnelStateText(lifecycle_);
  }
  log_.info("display " + vpnDisplayStateText(current) + " -> " + vpnDisplayStateText(next) + " reason=" + reason +
                " lifecycle=" + vpnTunnelStateText(lifecycle_) + " intent=" + userIntentText(intent_) +
                " retrying=" + yesNo(retrying_) + " sessionReady=" + yesNo(sessionReady_) +
                " unhealthy=" + yesNo(unhealthy_) + " unhealthyRecovery=" + yesNo(unhealthyRecovery_) +
                " grpcStreamReconnect=" + yesNo(grpcStreamReconnect_),
            "vpn.state");
  controller_->vpnDisplayState.set(next);
}

// The latch outlives some intent changes: userDisconnect sets it, userConnect and keepConnected
// release it, and none leaves it as it was. The display is not refreshed here; callers follow with
// a lifecycle change or a refresh.
void VpnServiceSessionReadyMixin::updateIntent(UserIntent intent) {
  if (intent == UserIntent::userDisconnect) {
    userDisconnectLatched_ = true;
    grpcStreamReconnect_ = false;
    deferredHealthyClear_ = false;
  } else if (intent == UserIntent::userConnect || intent == UserIntent::keepConnected) {
    userDisconnectLatched_ = false;
  }
  intent_ = intent;
}

void VpnServiceSessionReadyMixin::clearConnectedDisplay() {
  VpnConnectionController::setNetwork(controller_->connectedNetwork, std::nullopt);
  VpnConnectionController::setNode(controller_->connectedServer, std::nullopt);
  controller_->connectedAutoSelect.set(false);
}

void VpnServiceSessionReadyMixin::updateLifecycle(VpnTunnelState state) {
  // A repeated state skips everything below, including the display refresh. Callers that changed
  // flags beforehand therefore refresh once more themselves.
  if (state == lifecycle_) return;
  log_.info("VPN lifecycle changed value=" + vpnTunnelStateText(state));
  lifecycle_ = state;
  if (state == VpnTunnelState::connected) {
    // Set only when empty, so a reconnect keeps the original start time. With 5000 stored, a
    // second connected state leaves 5000.
    if (connectedAtMs_.value() < 1) connectedAtMs_.set(nowMs());
  } else if ((state == VpnTunnelState::disconnected || state == VpnTunnelState::idle) && !retrying_ && !unhealthy_ &&
             !isInitialReadinessRebuildPending()) {
    // Reached only when the tunnel is down for good: a retry, an unhealthy state or a pending
    // readiness rebuild keeps both the time and the shown node. preserveSession_ keeps the time
    // alone; the connected network and node are still cleared.
    if (connectedAtMs_.value() != 0 && !preserveSession_) connectedAtMs_.set(0);
    clearConnectedDisplay();
  }
  refreshVpnDisplayState();
}

void VpnServiceSessionReadyMixin::resetUiConfigForConnecting() {
  if (network_) network_->resetUiConfigForConnecting();
}

// Set the intent to userConnect before calling: the statistics reset below and the timeout handler
// both depend on it. With resetUiConfig false, a running stream reconnect and a deferred healthy
// clear carry over into the new attempt.
void VpnServiceSessionReadyMixin::beginUserConnectAttempt(bool resetTrafficStats, bool resetUiConfig) {
  userDisconnectLatched_ = false;
  userStopCompleted_ = false;
  if (resetUiConfig) {
    grpcStreamReconnect_ = false;
    deferredHealthyClear_ = false;
  }
  // The sequence only grows, while the id returns to 0 when an attempt is cancelled. After a first
  // attempt is cancelled they are 1 and 0; the next attempt makes both 2.
  ++connectAttemptSeq_;
  connectAttemptId_ = connectAttemptSeq_;
  connectAttemptActive_ = true;
  // Cleared before the timer starts, so results of the previous tunnel cannot make the new attempt
  // look complete.
  tunnelConnected_ = false;
  sessionReady_ = false;
  configRequestCount_ = 0;
  if (resetUiConfig) {
    awaitingFreshConfig_ = true;
    resetUiConfigForConnecting();
  }
  updateLifecycle(VpnTunnelState::connecting);
  // A preserved session keeps its start time and traffic counters across the restart.
  if (resetTrafficStats && intent_ == UserIntent::userConnect && !preserveSession_) {
    connectedAtMs_.set(0);
    (traffic_ ? *traffic_ : TrafficStats::instance()).resetForNewSession();
  }
  startConnectTimeout(kConnectTimeout);
}

void VpnServiceSessionReadyMixin::startConnectTimeout(kit::Duration duration) {
  connectTimeoutTimer_.cancel();
  // Captured by value: if the attempt has been cancelled or replaced by the time the timer fires,
  // the ids differ and onConnectTimeout returns.
  const int64_t attemptId = connectAttemptId_;
  connectTimeoutTimer_ = kit::processClock().after(duration, [this, attemptId] { onConnectTimeout(attemptId); });
}

void VpnServiceSessionReadyMixin::onConnectTimeout(int64_t attemptId) {
  // The timeout applies only to the same, still unfinished user attempt. A lifecycle that has left
  // connecting also makes a late expiry harmless.
  if (!connectAttemptActive_ || connectAttemptId_ != attemptId || (sessionReady_ && tunnelConnected_) ||
      intent_ != UserIntent::userConnect || lifecycle_ != VpnTunnelState::connecting) {
    return;
  }
  if (deferConnectTimeoutWhileVpnPermissionVisible()) return;
  // The counter allows one extension per attempt: the first expiry raises it from 0 to 1 and
  // rearms the timer, the next one falls through to giving up.
  if (tunnelConnected_ && configRequestCount_ < 1) {
    ++configRequestCount_;
    requestGetConfigFromPlatform();
    startConnectTimeout(kConfigRequestExtension);
    return;
  }
  giveUpConnectAttempt("connect_timeout", [] {
    appui::showFeedbackNormalToast(QStringLiteral("connectionVpnError"), QStringLiteral("connection.error.toast"));
  });
}

void VpnServiceSessionReadyMixin::failConnectAttemptNow(const QString& why) {
  // Without an active user attempt there is nothing to fail, so a late or repeated report shows no
  // toast and runs no stop.
  if (!connectAttemptActive_ || intent_ != UserIntent::userConnect) return;
  connectTimeoutTimer_.cancel();
  log_.warning("connect attempt failed: " + why.toStdString(), "vpn.state");
  giveUpConnectAttempt("connect_failed",
                       [why] { appui::showFeedbackErrorToast(why, QStringLiteral("connection.error.toast")); });
}

// Shared end of a timed-out and a failed attempt; the two differ in the lock release reason and
// the toast. It treats the failure as a user disconnect, so late session or connected events
// cannot revive the attempt.
void VpnServiceSessionReadyMixin::giveUpConnectAttempt(const char* reason, const std::function<void()>& tellUser) {
  connectAttemptActive_ = false;
  controller_->releaseConnectionActionLocks(reason);
  preserveSession_ = false;
  // Must precede the lifecycle change: with the stop intent set, the refresh ignores leftover
  // retry and health flags and shows the state of lifecycle_.
  updateIntent(UserIntent::userDisconnect);
  updateLifecycle(VpnTunnelState::disconnecting);
  tellUser();
  // Armed before the stop runs, and before keepDisconnectFallback_ is set, because scheduling
  // first cancels the old fallback and clears that flag.
  scheduleConnectTimeoutDisconnectFallback(connectAttemptSeq_);
  // The stop cancels the attempt at once; the fallback must outlive that one
  // cancel so that a stop that never completes still ends the attempt.
  keepDisconnectFallback_ = true;
  runStopWithoutIntent();
}

void VpnServiceSessionReadyMixin::runStopWithoutIntent() { stopQuietly(this, alive_); }

// Nobody awaits this task, so exceptions end here as warnings. It is static and takes alive by
// value because the object may be destroyed while the stop is suspended; self is not touched after
// that unless alive is still true.
kit::Task<void> VpnServiceSessionReadyMixin::stopQuietly(VpnServiceSessionReadyMixin* self,
                                                         std::shared_ptr<bool> alive) {
  try {
    auto stopping = self->stop();
    co_await stopping;
  } catch (const std::exception& e) {
    if (*alive) self->log_.warning(std::string("stop after connect timeout failed: ") + e.what(), "vpn.state");
  } catch (...) {
    if (*alive) self->log_.warning("stop after connect timeout failed", "vpn.state");
  }
}

// Keyed to the attempt sequence, not the attempt id: the stop sets the id to 0,
// while a newer attempt raises the sequence.
void VpnServiceSessionReadyMixin::scheduleConnectTimeoutDisconnectFallback(int64_t attemptSeq) {
  cancelConnectTimeoutDisconnectFallback();
  disconnectFallbackTimer_ = kit::processClock().after(kDisconnectFallback, [this, attemptSeq] {
    if (connectAttemptSeq_ != attemptSeq) return;
    // A stop that did complete has moved the lifecycle on, and then nothing is left to force.
    if (lifecycle_ != VpnTunnelState::disconnecting && lifecycle_ != VpnTunnelState::connecting) return;
    const VpnDisplayState shown = display();
    if (shown != VpnDisplayState::connecting && shown != VpnDisplayState::disconnecting) return;
    forceFinishTimedOutConnect();
  });
}

void VpnServiceSessionReadyMixin::cancelConnectTimeoutDisconnectFallback() {
  keepDisconnectFallback_ = false;
  disconnectFallbackTimer_.cancel();
}

void VpnServiceSessionReadyMixin::forceFinishTimedOutConnect() {
  // Any sign of a working connection wins over the forced finish.
  if (connectedAtMs_.value() >= 1 || sessionReady_ || tunnelConnected_) return;
  // Cleared before the lifecycle change below: a leftover retrying_ or unhealthy_ would keep
  // updateLifecycle from clearing the connected network and node.
  retrying_ = sessionReady_ = unhealthy_ = unhealthyRecovery_ = grpcStreamReconnect_ = false;
  deferredHealthyClear_ = tunnelConnected_ = connectAttemptActive_ = false;
  connectAttemptId_ = 0;
  configRequestCount_ = 0;
  connectTimeoutTimer_.cancel();
  cancelConnectTimeoutDisconnectFallback();
  // Makes onVpnStageChanged drop late connecting and disconnecting stages until the next attempt
  // begins.
  userStopCompleted_ = true;
  // none ends the stop intent but leaves the latch set, so a late markSessionReady is still
  // refused.
  updateIntent(UserIntent::none);
  updateLifecycle(VpnTunnelState::disconnected);
  setDisplayDirectly(VpnDisplayState::disconnected);
}

// Ends only the bookkeeping of the attempt. Lifecycle, intent and tunnelConnected_ stay as they
// are; the caller moves them.
void VpnServiceSessionReadyMixin::cancelConnectAttempt() {
  connectAttemptActive_ = false;
  connectAttemptId_ = 0;
  sessionReady_ = false;
  awaitingFreshConfig_ = false;
  connectTimeoutTimer_.cancel();
  // One-shot: after a give-up the first cancel spends the flag and spares the timer, a second
  // cancel stops the timer.
  if (keepDisconnectFallback_) {
    keepDisconnectFallback_ = false;
  } else {
    cancelConnectTimeoutDisconnectFallback();
  }
  configRequestCount_ = 0;
}

// Session and tunnel may become ready in either order. If the session is first, only the flags are
// recorded and the later connected stage moves the lifecycle; if the tunnel is already up, the
// attempt is completed here.
void VpnServiceSessionReadyMixin::markSessionReady(const std::string& reason) {
  if (userDisconnectLatched_ || isUserStop(intent_)) {
    logConnectionFlags("ignore markSessionReady after user disconnect", reason);
    return;
  }
  sessionReady_ = true;
  awaitingFreshConfig_ = false;
  logConnectionFlags("markSessionReady", reason);
  if (!tunnelConnected_) {
    logConnectionFlags("sessionReady recorded, waiting for tunnel connected", reason);
    return;
  }
  // During a retry the session alone does not prove that the native tunnel is up, so the recovery
  // path asks the plug-in for its stage before retrying_ is dropped.
  if (retrying_) {
    logConnectionFlags("sessionReady received during grpc retry, wait native stage sync", reason, "vpn.reconnect");
    onGrpcStreamRecovered();
    return;
  }
  connectTimeoutTimer_.cancel();
  connectAttemptActive_ = false;
  retrying_ = false;
  updateLifecycle(VpnTunnelState::connected);
  // Needed when the lifecycle was already connected, since updateLifecycle then returns without
  // refreshing.
  refreshVpnDisplayState();
  logConnectionFlags(unhealthy_ ? "sessionReady completed, keep unhealthy until later health recovery"
                                : "sessionReady completed, connection ready",
                     reason);
}

// The start time is recorded even during a retry, while the lifecycle change is left to the path
// that ends the retry.
void VpnServiceSessionReadyMixin::onConnectSuccess() {
  if (connectedAtMs_.value() < 1) connectedAtMs_.set(nowMs());
  if (!retrying_) updateLifecycle(VpnTunnelState::connected);
  refreshVpnDisplayState();
}

void VpnServiceSessionReadyMixin::onConnectFailed() {
  cancelConnectAttempt();
  // A first connect that never came up ends the intent, so shouldMaintainConnection turns false.
  // If a connection time exists, intent and flags stay and a reconnect can go on.
  if (intent_ == UserIntent::userConnect && connectedAtMs_.value() < 1) {
    retrying_ = unhealthy_ = unhealthyRecovery_ = grpcStreamReconnect_ = deferredHealthyClear_ = false;
    updateIntent(UserIntent::none);
  }
  updateLifecycle(VpnTunnelState::disconnected);
}

// Called when a stop has finished. It ends the attempt and its timers whoever asked for the stop,
// but clears the retry and health flags only for a user stop.
void VpnServiceSessionReadyMixin::onDisconnectComplete() {
  tunnelConnected_ = false;
  sessionReady_ = false;
  connectTimeoutTimer_.cancel();
  cancelConnectTimeoutDisconnectFallback();
  connectAttemptActive_ = false;
  connectAttemptId_ = 0;
  configRequestCount_ = 0;
  if (isUserStop(intent_)) {
    retrying_ = unhealthy_ = unhealthyRecovery_ = grpcStreamReconnect_ = deferredHealthyClear_ = false;
    userStopCompleted_ = true;
  }
  // This stop is one half of a rebuild: keeping the lifecycle also keeps the start time and the
  // connected node on display.
  if (unhealthyRecovery_) {
    logConnectionFlags("keep lifecycle during unhealthy tunnel recovery stop complete", {}, "vpn.unhealthy");
    return;
  }
  updateLifecycle(VpnTunnelState::disconnected);
  if (isUserStop(intent_)) setDisplayDirectly(VpnDisplayState::disconnected);
  // Repeats the time reset because updateLifecycle returns early if a native stage had already
  // reported disconnected.
  if (!retrying_ && !unhealthy_ && !preserveSession_ && connectedAtMs_.value() != 0) connectedAtMs_.set(0);
}

void VpnServiceSessionReadyMixin::onVpnStageChanged(VpnTunnelState s) {
  log_.info("onVpnStageChanged newState=" + vpnTunnelStateText(s) + " sessionReady=" + yesNo(sessionReady_) +
                " tunnelConnected=" + yesNo(tunnelConnected_) + " lifecycle=" + vpnTunnelStateText(lifecycle_) +
                " intent=" + userIntentText(intent_),
            "vpn.port");
  // After a completed stop these transitional stages are leftovers; letting them through would
  // show a finished disconnect as busy again.
  if (userStopCompleted_ && (s == VpnTunnelState::connecting || s == VpnTunnelState::disconnecting)) return;
  const bool userStop = isUserStop(intent_);
  // Drop of an established tunnel: show reconnecting before anything else.
  if (s == VpnTunnelState::disconnected && !userStop && !unhealthyRecovery_ && connectedAtMs_.value() > 0 &&
      !retrying_) {
    // Set before updateLifecycle runs, so the start time survives the drop: with 5000 stored, the
    // lifecycle becomes disconnected, the time stays 5000 and, if the tunnel is not unhealthy, the
    // display shows reconnecting.
    retrying_ = true;
    refreshVpnDisplayState();
  }
  const std::string stageReason = "stage_" + vpnTunnelStateText(s);
  switch (s) {
    case VpnTunnelState::connected:
      if (shouldIgnoreConnectedStageAfterUserDisconnect()) {
        logConnectionFlags("ignore connected stage after user disconnect", "stage_connected");
        return;
      }
      tunnelConnected_ = true;
      // While the stream reconnects, a connected stage alone does not end the retry. A lifecycle
      // of connecting is the exception, because that tunnel was started anew.
      if (!grpcStreamReconnect_ || lifecycle_ == VpnTunnelState::connecting) {
        // If the branch was entered because of the connecting lifecycle, the stream flag may still
        // be true. Then retrying_ stays true and the display shows reconnecting although the
        // lifecycle is connected.
        retrying_ = grpcStreamReconnect_;
        updateLifecycle(VpnTunnelState::connected);
        // A healthy verdict that arrived during the rebuild takes effect now that the tunnel is
        // up.
        if (deferredHealthyClear_) {
          deferredHealthyClear_ = false;
          clearConnectionUnhealthyStateNow();
        } else {
          refreshVpnDisplayState();
        }
        log_.info("start reporter: windows connected (skip sessionReady gate)", "vpn.port");
      } else {
        refreshVpnDisplayState();
        log_.info("ignore windows connected while grpc reconnect is waiting for reconnect start", "vpn.port");
      }
      return;
    case VpnTunnelState::connecting:
      // Stages caused by the rebuild itself are swallowed so the display stays on the health
      // state; a user stop is let through.
      if (unhealthyRecovery_ && !userStop) {
        logConnectionFlags("ignore connecting during unhealthy tunnel recovery", {}, "vpn.unhealthy");
        return;
      }
      break;
    case VpnTunnelState::disconnected:
    case VpnTunnelState::idle:
      // The native tunnel is down, so the latch is released. For a disconnected stage under a user
      // stop, onDisconnected sets it again.
      userDisconnectLatched_ = false;
      tunnelConnected_ = false;
      sessionReady_ = false;
      connectTimeoutTimer_.cancel();
      cancelConnectTimeoutDisconnectFallback();
      // Returning before updateLifecycle preserves the lifecycle, the start time and the connected
      // node. The tunnel and session flags above are cleared all the same, since the old tunnel is
      // gone.
      if (unhealthyRecovery_ && !userStop) {
        logConnectionFlags("keep display during unhealthy tunnel recovery", stageReason, "vpn.unhealthy");
        return;
      }
      if (isInitialReadinessRebuildPending() && !userStop) {
        logConnectionFlags("keep connecting during initial readiness rebuild", stageReason);
        return;
      }
      break;
    case VpnTunnelState::disconnecting:
      if (unhealthyRecovery_ && !userStop) {
        logConnectionFlags("ignore disconnecting during unhealthy tunnel recovery", {}, "vpn.unhealthy");
        return;
      }
      if (isInitialReadinessRebuildPending()) {
        logConnectionFlags("ignore disconnecting during initial readiness rebuild");
        return;
      }
      break;
  }
  updateLifecycle(s);
  // An idle stage changes the lifecycle but does not settle the intent as a disconnected one does.
  if (s == VpnTunnelState::disconnected) onDisconnected();
}

void VpnServiceSessionReadyMixin::onDisconnected() {
  if (isUserStop(intent_)) {
    retrying_ = unhealthy_ = unhealthyRecovery_ = grpcStreamReconnect_ = deferredHealthyClear_ = false;
    // Renews the latch released earlier for this stage, so that a stray connected stage is still
    // ignored.
    updateIntent(UserIntent::userDisconnect);
    logConnectionFlags("Smart reconnect stopped, user disconnected", {}, "vpn.reconnect");
    setDisplayDirectly(VpnDisplayState::disconnected);
  } else if (intent_ == UserIntent::userConnect && connectedAtMs_.value() < 1) {
    // The first connect ended without ever coming up: dropping the intent means the connection is
    // no longer to be maintained.
    updateIntent(UserIntent::none);
    setDisplayDirectly(VpnDisplayState::disconnected);
  }
}

// Only marks the retry; it starts no tunnel and leaves lifecycle_ alone. sessionReady_ is cleared
// because the session has to be confirmed again.
void VpnServiceSessionReadyMixin::beginAutomaticReconnect(const std::string& reason) {
  if (isUserStop(intent_)) return;
  retrying_ = true;
  sessionReady_ = false;
  logConnectionFlags("begin automatic reconnect", reason, "vpn.reconnect");
  refreshVpnDisplayState();
}

// Does not touch grpcStreamReconnect_, but without retrying_ that flag no longer affects the
// display.
void VpnServiceSessionReadyMixin::finishAutomaticReconnect(const std::string& reason) {
  const bool was = retrying_;
  retrying_ = false;
  if (was) logConnectionFlags("finish automatic reconnect", reason, "vpn.reconnect");
  refreshVpnDisplayState();
}

void VpnServiceSessionReadyMixin::markConnectionUnhealthy() {
  if (isUserStop(intent_)) {
    log_.info(std::string("ignore markConnectionUnhealthy disposed=") + yesNo(disposed_) +
                  " intent=" + userIntentText(intent_),
              "vpn.unhealthy");
    return;
  }
  // A new unhealthy verdict cancels a healthy clear still waiting for the tunnel.
  deferredHealthyClear_ = false;
  const bool was = unhealthy_;
  unhealthy_ = true;
  logConnectionFlags(was ? "repeat unhealthy signal" : "enter unhealthy", "connection_unhealthy_event",
                     "vpn.unhealthy");
  refreshVpnDisplayState();
}

// Sets two flags with separate jobs: unhealthy_ drives the display, unhealthyRecovery_ makes the
// stage handlers ignore the stop and start of the rebuild.
void VpnServiceSessionReadyMixin::beginUnhealthyTunnelRecovery() {
  if (isUserStop(intent_)) {
    log_.info(std::string("ignore beginUnhealthyTunnelRecovery disposed=") + yesNo(disposed_) +
                  " intent=" + userIntentText(intent_),
              "vpn.unhealthy");
    return;
  }
  deferredHealthyClear_ = false;
  unhealthy_ = true;
  const bool was = unhealthyRecovery_;
  unhealthyRecovery_ = true;
  logConnectionFlags(was ? "repeat unhealthy tunnel recovery request" : "begin unhealthy tunnel recovery",
                     "bad_port_reported", "vpn.unhealthy");
  refreshVpnDisplayState();
}

// A clear in the middle of a rebuild would expose the rebuild's stages on the display. With
// unhealthyRecovery_ true and lifecycle_ connecting, the request is therefore only noted, and the
// next accepted connected stage carries it out.
void VpnServiceSessionReadyMixin::clearConnectionUnhealthyState() {
  if (!unhealthyRecovery_ || lifecycle_ == VpnTunnelState::connected || isUserStop(intent_)) {
    deferredHealthyClear_ = false;
    clearConnectionUnhealthyStateNow();
    return;
  }
  deferredHealthyClear_ = true;
  logConnectionFlags("defer healthy clear until tunnel connected", "connection_healthy_event", "vpn.unhealthy");
  refreshVpnDisplayState();
}

void VpnServiceSessionReadyMixin::clearConnectionUnhealthyStateNow() {
  const bool was = unhealthy_ || unhealthyRecovery_;
  unhealthy_ = false;
  unhealthyRecovery_ = false;
  if (was) logConnectionFlags("clear unhealthy state", "connection_healthy_event", "vpn.unhealthy");
  refreshVpnDisplayState();
}

// Leaves the display as it is; the change becomes visible with the caller's next lifecycle change
// or refresh.
void VpnServiceSessionReadyMixin::resetConnectionUnhealthyState() {
  const bool was = unhealthy_ || unhealthyRecovery_;
  deferredHealthyClear_ = unhealthy_ = unhealthyRecovery_ = false;
  if (was) logConnectionFlags("reset unhealthy state without display refresh", {}, "vpn.unhealthy");
}

void VpnServiceSessionReadyMixin::onGrpcStreamReconnecting(const std::string&) {
  if (isUserStop(intent_)) return;
  // A stream error before the first connection belongs to the connect attempt, whose own timeout
  // deals with it, and must not appear as a reconnect.
  if (connectedAtMs_.value() < 1 && lifecycle_ != VpnTunnelState::connected &&
      !VpnDisplayStateX::isConnectedLike(display())) {
    return;
  }
  // Set before the call, because its refresh ranks a stream reconnect above unhealthy; in the
  // other order an unhealthy tunnel would first be shown as unhealthy.
  grpcStreamReconnect_ = true;
  beginAutomaticReconnect("grpc_stream_error");
}

// Only the stream is known to be back here. retrying_ stays set until the native stage has been
// queried, so the display does not jump to connected too early.
void VpnServiceSessionReadyMixin::onGrpcStreamRecovered() {
  if (isUserStop(intent_)) return;
  grpcStreamReconnect_ = false;
  refreshVpnDisplayState();
  syncStageAfterGrpcRecovered(this, alive_);
}

kit::Task<void> VpnServiceSessionReadyMixin::syncStageAfterGrpcRecovered(VpnServiceSessionReadyMixin* self,
                                                                         std::shared_ptr<bool> alive) {
  if (isUserStop(self->intent_)) co_return;
  self->logConnectionFlags("sync windows stage after grpc recovered start", {}, "vpn.reconnect");
  yarv::TunnelPluginChannel& plugin = self->plugin_ ? *self->plugin_ : yarv::TunnelPlugin::instance();
  yarv::TunnelCall<yarv::VpnStage> answer;
  std::string failure;
  // An error answer and an exception both end up in failure, so one branch below handles them.
  try {
    auto asking = plugin.stage();
    answer = co_await asking;
    if (!answer.ok()) failure = answer.error->code + ": " + answer.error->message;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The object may have been destroyed during the wait; self must not be used before this test.
  if (!*alive) co_return;
  if (!failure.empty()) {
    self->log_.warning("sync stage after grpc recovered failed: " + failure, "vpn.reconnect");
    self->refreshVpnDisplayState();
    co_return;
  }
  // retrying_ stays true, so the retry remains visible. With the stream flag already cleared, a
  // later connected stage can finish it.
  if (answer.value != yarv::VpnStage::connected) {
    self->logConnectionFlags("grpc recovered but native tunnel not connected yet",
                             "stage=" + yarv::vpnStageText(answer.value), "vpn.reconnect");
    self->refreshVpnDisplayState();
    co_return;
  }
  // Dropped before the lifecycle change so that its refresh no longer yields reconnecting.
  self->retrying_ = false;
  self->updateLifecycle(VpnTunnelState::connected);
  self->logConnectionFlags(self->unhealthy_ ? "grpc recovered and tunnel connected, drop reconnect but keep unhealthy"
                                            : "grpc recovered and tunnel connected, back to connected",
                           {}, "vpn.reconnect");
  // Covers a lifecycle that had stayed connected throughout the stream outage, where
  // updateLifecycle does nothing.
  self->refreshVpnDisplayState();
}

void VpnServiceSessionReadyMixin::endTrafficSession() {
  preserveSession_ = false;
  (traffic_ ? *traffic_ : TrafficStats::instance()).resetForNewSession();
}

// Both checks are needed: the latch can remain after the intent has become none, and the intent
// can still be userDisconnect after an idle stage released the latch.
bool VpnServiceSessionReadyMixin::canApplyNativeSessionStats() const {
  return !isUserStop(intent_) && !userDisconnectLatched_;
}

bool VpnServiceSessionReadyMixin::canAcceptRemoteConfigEvents() const {
  if (userDisconnectLatched_ || isUserStop(intent_)) return false;
  // Configurations are welcome while a connection exists, is being built or is being repaired. In
  // other states, such as idle, only an active attempt admits them.
  if (unhealthy_ || retrying_ || lifecycle_ == VpnTunnelState::connected || lifecycle_ == VpnTunnelState::connecting)
    return true;
  return connectAttemptActive_;
}

// Requires both: once a new connect has changed the intent or released the latch, connected stages
// count again.
bool VpnServiceSessionReadyMixin::shouldIgnoreConnectedStageAfterUserDisconnect() const {
  return userDisconnectLatched_ && isUserStop(intent_);
}

}  // namespace connection
