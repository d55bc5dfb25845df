// The reconnect loop that brings a dropped macOS tunnel back while the user wants
// the connection: a pause by the number of attempts made, then the native stage
// decides: up ends the loop, on the way waits another pass, anything else is a
// new attempt.
#include <fmt/format.h>

#include "app/shared/modules/connection/control/vpn_service_session_ready_mixin.h"
#include "app/yarv/vpn_macos/macos_reconnect_delay.h"
#include "app/yarv/vpn_macos/macos_vpn_stage_monitor.h"

namespace yarv {

namespace {

constexpr char kReconnectTag[] = "mac.vpn.reconnect";

// A tunnel that is still disconnecting also counts as on the way, so a new start waits until it
// has settled.
bool stillOnTheWay(VpnStage stage) {
  switch (stage) {
    case VpnStage::connecting:
    case VpnStage::reasserting:
    case VpnStage::waitingConnection:
    case VpnStage::authenticating:
    case VpnStage::reconnect:
    case VpnStage::preparing:
    case VpnStage::disconnecting:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Starts at most one loop, and only for the current stage while the connection is wanted. The loop
// gets its own number and cancel token, which a later cancel makes invalid.
void MacOSVpnStageMonitor::startReconnectLoop(int64_t generation, const std::string& reason,
                                              int64_t disconnectedAtMs) {
  if (!isCurrent(generation) || !wantsConnection() || loopRunning_) return;
  auto vpn = service();
  if (!vpn) return;
  loopRunning_ = true;
  const int64_t loopGeneration = ++loopGeneration_;
  // A new source each time: the old one may already be cancelled, and its token would end the
  // first pause of this loop.
  loopCancel_ = kit::CancelSource();
  vpn->beginAutomaticReconnect(reason);
  auto running = runReconnectLoop(this, alive_, loopGeneration, loopCancel_.token(), reason, disconnectedAtMs);
  (void)running;
}

bool MacOSVpnStageMonitor::loopStillWanted(int64_t loopGeneration) const {
  return loopRunning_ && loopGeneration == loopGeneration_ && wantsConnection();
}

// Raising the number makes a loop that is already past its pause stop at its next check; the token
// ends one that is still waiting. Without resetBackoff the attempt count stays, so the next loop
// goes on with the longer pauses.
void MacOSVpnStageMonitor::cancelReconnectLoop(const std::string& reason, bool resetBackoff) {
  ++loopGeneration_;
  loopRunning_ = false;
  loopCancel_.cancel();
  if (resetBackoff) {
    attempts_ = 0;
    stabilityTimer_.cancel();
  }
  log().info(fmt::format("cancel reconnect loop reason={} resetBackoff={}", reason, resetBackoff ? "true" : "false"),
             kReconnectTag);
}

kit::Task<void> MacOSVpnStageMonitor::runReconnectLoop(MacOSVpnStageMonitor* self, std::shared_ptr<bool> alive,
                                                       int64_t loopGeneration, kit::CancelToken cancel,
                                                       std::string reason, int64_t disconnectedAtMs) {
  while (self->loopStillWanted(loopGeneration)) {
    // No attempt yet gives 800 ms, one gives 2,000 ms, and five or more give 30,000 ms.
    const kit::Duration delay = macOSReconnectDelay(self->attempts_);
    auto pause = kit::processClock().delay(delay, cancel);
    const bool elapsed = co_await pause;
    // A pause that was cut short by cancelling counts as the end of the loop, not as an early
    // pass.
    if (!*alive || !elapsed || !self->loopStillWanted(loopGeneration)) co_return;

    TunnelCall<VpnStage> read;
    std::string failure;
    try {
      auto asking = self->plugin().stage();
      read = co_await asking;
      if (!read.ok()) {
        failure = read.error->message.empty() ? read.error->code : read.error->message;
        // An empty text means success below, so an error without message and code still needs some
        // words.
        if (failure.empty()) failure = "no answer";
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!*alive || !self->loopStillWanted(loopGeneration)) co_return;
    if (!failure.empty()) {
      self->log().warning("reconnect stage read failed: " + failure, kReconnectTag);
      // A failed read is not an attempt: the count stays, and the next pause is as long as this
      // one.
      continue;
    }
    if (read.value == VpnStage::connected) {
      // Cleared before the connected state is announced, so a later drop can start a loop of its
      // own.
      self->loopRunning_ = false;
      self->setLifecycle(connection::VpnTunnelState::connected);
      self->sendLifeCycle(connection::VpnTunnelState::connected);
      co_return;
    }
    if (stillOnTheWay(read.value)) continue;

    // Counted before the start, so a failed start lengthens the next pause: after the first
    // attempt it is 2,000 ms instead of 800.
    ++self->attempts_;
    self->log().warning(fmt::format("persistent reconnect attempt={} reason={} delayMs={} disconnectedAtMs={}",
                                    self->attempts_, reason, delay.count(), disconnectedAtMs),
                        kReconnectTag);
    auto vpn = self->service();
    if (!vpn) co_return;
    try {
      // Marked as a reconnect without user intent, so the macOS service leaves the user's intent
      // as it is.
      auto starting = vpn->start({.isReconnect = true, .userIntent = false});
      co_await starting;
    } catch (...) {
      // A failed attempt is followed by the next pass.
    }
    if (!*alive) co_return;
  }
}

}  // namespace yarv
