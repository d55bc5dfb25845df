// The monitor's work after a disconnected stage: a user's stop, a stop the user
// made in the system's settings, a disconnect the manager ordered while the
// application was away, a drop to recover from, and a first connect that never
// came up because the extension is switched off.
#include <fmt/format.h>

#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/control/vpn_service_session_ready_mixin.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/yarv/grpc_stream/desktop/grpc_stream_channel_desktop.h"
#include "app/yarv/vpn_macos/macos_vpn_service.h"
#include "app/yarv/vpn_macos/macos_vpn_stage_monitor.h"

namespace yarv {

using connection::UserIntent;
using connection::VpnDisplayState;

namespace {
constexpr char kSessionTag[] = "mac.vpn.session";
constexpr int kStopReasonReads = 4;
constexpr int kEventFlushPasses = 4;
constexpr int kExtensionProbeAttempts = 8;
constexpr int64_t kUserStopRawValue = 1;
}  // namespace

// Accepts a stop only if the system reports it as the user's, this application did not ask for it,
// and its time is both recent and close to the disconnect. A stop time ahead of the clock gives a
// negative age and is refused. The gap is taken without sign, so a stop recorded 200 ms before or
// after the disconnect counts alike.
bool MacOSVpnStageMonitor::matchesNativeUserStop(const MacOSStopReason& reason, int64_t disconnectedAtMs) const {
  if (reason.rawValue != kUserStopRawValue || reason.local) return false;
  const int64_t age = nowMs() - reason.atMs;
  if (age < 0 || age > kUserStopWindowMs) return false;
  const int64_t gap = reason.atMs > disconnectedAtMs ? reason.atMs - disconnectedAtMs : disconnectedAtMs - reason.atMs;
  return gap <= kUserStopWindowMs;
}

// Tries the explanations for the disconnect in a fixed order, and the first that fits ends the
// work. Reconnecting comes after every check for a wanted stop, since a loop started too early
// would bring back a tunnel that was meant to stay down.
kit::Task<void> MacOSVpnStageMonitor::afterDisconnected(MacOSVpnStageMonitor* self, std::shared_ptr<bool> alive,
                                                        int64_t generation) {
  auto vpn = self->service();
  if (!vpn) co_return;
  // Taken before any pause, so the stop reason is compared with the time of the disconnect and not
  // with the time of a later read.
  const int64_t disconnectedAt = self->nowMs();
  if (self->userDisconnectApplies()) {
    auto stopping = self->stopTrafficCounter();
    co_await stopping;
    if (!*alive) co_return;
    self->traffic().resetForNewSession();
    self->forgetSession();
    self->cancelReconnectLoop("user_disconnect", true);
    vpn->onDisconnectComplete();
    co_return;
  }

  // The first read is immediate and the other three each follow a pause, so a stop reason that
  // appears a little after the stage is still found.
  for (int read = 0; read < kStopReasonReads; ++read) {
    if (read > 0) {
      auto pause = kit::processClock().delay(kStopReasonPause, self->lifetime_.token());
      co_await pause;
      if (!*alive) co_return;
    }
    // A newer stage during the pause makes this check obsolete, and going on would end a session
    // that is not the one that dropped.
    if (!self->isCurrent(generation)) {
      self->noteDropped("stale_native_stop_reason", "drop stale native stop reason check", generation);
      co_return;
    }
    const auto reason = self->native().lastStopReason();
    if (reason && self->matchesNativeUserStop(*reason, disconnectedAt)) {
      self->finishExternalUserDisconnect("native_user_initiated_stop");
      co_return;
    }
  }

  // Control-stream events the tunnel still holds may carry the manager's reason.
  for (int pass = 0; pass < kEventFlushPasses && !self->userDisconnectApplies(); ++pass) {
    // False ends the flushing early, without using up the remaining passes.
    if (!self->plugin().clearPendingGrpcEvents()) break;
    auto pause = kit::processClock().delay(kEventFlushPause, self->lifetime_.token());
    co_await pause;
    if (!*alive) co_return;
    if (!self->isCurrent(generation)) {
      self->noteDropped("stale_grpc_event_flush", "drop stale late grpc event flush", generation);
      co_return;
    }
  }
  // The intent may have changed during the flush pauses; a user's disconnect must not run on into
  // the reconnect below.
  if (self->userDisconnectApplies()) co_return;

  // Looked at before the reconnect, so a disconnect ordered by the manager is not handled as a
  // drop.
  if (const auto code = self->native().persistedDisconnectCode()) {
    self->finishTerminalDisconnect(*code);
    co_return;
  }

  // Only a session that was up and that the user still wants is brought back. A connect that never
  // came up goes on to the extension probe.
  if (self->hadConnectedSession_ && vpn->intent() == UserIntent::userConnect) {
    if (self->native().isDiskImageBuild()) {
      self->finishExternalUserDisconnect("dmg_no_app_reconnect");
      co_return;
    }
    // Set before the wait below, so the display already says reconnecting while the counter stops.
    vpn->controller().vpnDisplayState.set(VpnDisplayState::reconnecting);
    auto stopping = self->stopTrafficCounter();
    co_await stopping;
    if (!*alive) co_return;
    if (!self->isCurrent(generation)) {
      self->noteDropped("stale_system_drop", "drop stale system drop reconnect", generation);
      co_return;
    }
    const std::string reason =
        self->recentReconnectSignal() ? "grpc_drop:" + self->grpcSignalReason_ : std::string("system_drop");
    self->startReconnectLoop(generation, reason, disconnectedAt);
    co_return;
  }

  // The probe runs only for the generation recorded as a dropped first connect.
  if (self->firstConnectDropGeneration_ != generation) co_return;
  auto probing = probeExtension(self, alive);
  co_await probing;
}

// Ends the session as if the user had disconnected here. It does not wait for the listener removal
// or the counter stop; the state is reset at once. The intent changes before the completion call,
// so whatever reads it from there on finds a user's disconnect.
void MacOSVpnStageMonitor::finishExternalUserDisconnect(const std::string& reason) {
  auto vpn = service();
  auto removing = deps_.removeGrpcStreamListener ? deps_.removeGrpcStreamListener()
                                                 : GrpcStreamChannelDesktop::removeGrpcStreamListener();
  (void)removing;
  auto stopping = stopTrafficCounter();
  (void)stopping;
  traffic().resetForNewSession();
  forgetSession();
  cancelReconnectLoop("external_user_disconnect", true);
  grpcSignalMs_ = 0;
  grpcSignalReason_.clear();
  if (vpn) {
    vpn->updateIntent(UserIntent::userDisconnect);
    vpn->onDisconnectComplete();
  }
  log().info("finish external userInitiated disconnect reason=" + reason, kSessionTag);
}

// Ends the session for good with the manager's code. The notice is given first, then the same
// clean-up as for an outside stop, and the intent becomes a disconnect so that no reconnect
// follows.
void MacOSVpnStageMonitor::finishTerminalDisconnect(int code) {
  auto vpn = service();
  if (deps_.showDisconnectNotice)
    deps_.showDisconnectNotice(code);
  else
    GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, code);
  auto removing = deps_.removeGrpcStreamListener ? deps_.removeGrpcStreamListener()
                                                 : GrpcStreamChannelDesktop::removeGrpcStreamListener();
  (void)removing;
  auto stopping = stopTrafficCounter();
  (void)stopping;
  traffic().resetForNewSession();
  if (vpn) {
    vpn->updateIntent(UserIntent::userDisconnect);
    vpn->onDisconnectComplete();
  }
  cancelReconnectLoop("terminal_disconnect", true);
  log().info(fmt::format("finish terminal disconnect code={}", code), kSessionTag);
}

kit::Task<void> MacOSVpnStageMonitor::probeExtension(MacOSVpnStageMonitor* self, std::shared_ptr<bool> alive) {
  // One probe at a time, and none within the quiet period after the last guide, so repeated failed
  // connects do not bring the guide up again and again.
  if (self->probePending_) co_return;
  if (self->lastGuideMs_ > 0 && self->nowMs() - self->lastGuideMs_ < kGuideQuietMs) co_return;
  self->probePending_ = true;
  for (int attempt = 1; attempt <= kExtensionProbeAttempts; ++attempt) {
    // The service has given the attempt up by now; only the user's stop ends the probe.
    if (self->userDisconnectApplies() || self->hadConnectedSession_) break;
    self->log().info(fmt::format("probePacketTunnelUnavailable attempt={}", attempt), "mac.vpn.extension");
    auto& native = self->native();
    // The start error is read afresh on each attempt, as it may appear late. Here "inactive" in
    // the debug text counts as disabled, which the service's own error handling does not ask for.
    if (native.isDiskImageBuild() &&
        isExtensionDisabledError(native.lastStartError(), {.diskImageBuild = true, .debugInactiveCounts = true})) {
      self->showExtensionGuide();
      self->lastGuideMs_ = self->nowMs();
      break;
    }
    // No pause after the last attempt: eight attempts have seven pauses between them.
    if (attempt == kExtensionProbeAttempts) break;
    auto pause = kit::processClock().delay(kExtensionProbePause, self->lifetime_.token());
    co_await pause;
    // The pending mark is a member of self, so it is left alone once the monitor is gone.
    if (!*alive) co_return;
  }
  self->probePending_ = false;
}

// A given hook replaces the service's dialog. Without one, the guide shows only if the service is
// the macOS one; otherwise the cast gives null and nothing happens.
void MacOSVpnStageMonitor::showExtensionGuide() {
  if (deps_.showExtensionGuide) {
    deps_.showExtensionGuide();
    return;
  }
  if (auto mac = std::dynamic_pointer_cast<MacOSVpnService>(service())) mac->showExtensionGuideDialog();
}

}  // namespace yarv
