/*
 * Raises a stage generation for each lifecycle state it sends and decides whether the VPN service
 * hears of that state. sendLifeCycle does its bookkeeping first: the cold-start check, the session
 * record and the end of the reconnect loop on a user disconnect. It then asks holdOrForward, and
 * only a state that is not held reaches onVpnStageChanged. afterHandlingStageChange starts the
 * longer work under the current generation, so work that a newer stage overtook can be told apart.
 * Timers and coroutines here read the shared state again when they wake instead of trusting what
 * held when they began.
 */
#include "app/yarv/vpn_macos/macos_vpn_stage_monitor.h"

#include <fmt/format.h>

#include <set>

#include "app/kit/locator.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/control/vpn_service_session_ready_mixin.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"

namespace yarv {

using connection::UserIntent;
using connection::VpnDisplayState;
using connection::VpnTunnelState;

namespace {
constexpr char kStageTag[] = "mac.vpn.stage";
constexpr char kSessionTag[] = "mac.vpn.session";
}  // namespace

// The base copies what it needs before deps is moved. dropped_ takes the log from deps_, as deps
// has been moved from by then, so deps_ must stay declared ahead of dropped_.
MacOSVpnStageMonitor::MacOSVpnStageMonitor(MacOSStageMonitorDeps deps)
    : BaseVpnStageMonitor(deps.log, deps.plugin), deps_(std::move(deps)), dropped_(deps_.log) {}

// Running coroutines hold their own reference to the alive_ flag. It is cleared before the
// cancels, so one that a cancel wakes finds the monitor gone before it touches a member.
MacOSVpnStageMonitor::~MacOSVpnStageMonitor() {
  *alive_ = false;
  loopCancel_.cancel();
  lifetime_.cancel();
}

// Null when the registered service is of another type, so callers test the result.
std::shared_ptr<connection::VpnServiceSessionReadyMixin> MacOSVpnStageMonitor::service() const {
  if (deps_.service) return deps_.service;
  return std::dynamic_pointer_cast<connection::VpnServiceSessionReadyMixin>(
      kit::Locator::instance().find<connection::VpnService>());
}

MacOSNativeQueries& MacOSVpnStageMonitor::native() const { return deps_.native ? *deps_.native : *nullNative_; }

TunnelPluginChannel& MacOSVpnStageMonitor::plugin() const {
  return deps_.plugin != nullptr ? *deps_.plugin : TunnelPlugin::instance();
}

std::shared_ptr<connection::VirtualNetwork> MacOSVpnStageMonitor::network() const {
  return deps_.network ? deps_.network : kit::Locator::instance().find<connection::VirtualNetwork>();
}

orbelan::connection::TrafficStatsManager& MacOSVpnStageMonitor::traffic() const {
  return deps_.traffic ? *deps_.traffic : orbelan::connection::TrafficStatsManager::instance();
}

int64_t MacOSVpnStageMonitor::nowMs() const { return kit::processClock().wallNowMs(); }

// Not the opposite of wantsConnection: without a service both are false. The latch is enough on
// its own, whatever the intent says.
bool MacOSVpnStageMonitor::userDisconnectApplies() const {
  auto vpn = service();
  return vpn && (vpn->intent() == UserIntent::userDisconnect || vpn->userDisconnectLatched());
}

bool MacOSVpnStageMonitor::wantsConnection() const {
  auto vpn = service();
  return vpn && vpn->intent() == UserIntent::userConnect && !vpn->userDisconnectLatched();
}

// Zero means no signal yet, and a negative age, from a wall clock set back, does not count. A
// signal at 100,000 ms still counts at 130,000 and no longer at 130,001.
bool MacOSVpnStageMonitor::recentReconnectSignal() const {
  if (grpcSignalMs_ <= 0) return false;
  const int64_t age = nowMs() - grpcSignalMs_;
  return age >= 0 && age <= kReconnectSignalWindowMs;
}

void MacOSVpnStageMonitor::noteGrpcReconnectSignal(const std::string& reason) {
  grpcSignalMs_ = nowMs();
  grpcSignalReason_ = reason;
}

void MacOSVpnStageMonitor::noteDropped(const std::string& key, const std::string& message, int64_t generation) {
  dropped_.note(key, kStageTag, message, generation, stageGeneration_);
}

bool MacOSVpnStageMonitor::isIgnoredStageCode(const std::string& code) const {
  static const std::set<std::string> ignored{"wait_connection", "authenticating", "prepare", "reasserting", ""};
  return ignored.contains(code);
}

// An unlisted code becomes idle, which afterHandlingStageChange does nothing for.
VpnTunnelState MacOSVpnStageMonitor::mapLifeCycleFromStatusCode(const std::string& code) {
  if (code == "connected") return VpnTunnelState::connected;
  if (code == "disconnected") return VpnTunnelState::disconnected;
  if (code == "connecting") return VpnTunnelState::connecting;
  if (code == "disconnecting") return VpnTunnelState::disconnecting;
  return VpnTunnelState::idle;
}

kit::Task<void> MacOSVpnStageMonitor::handleStageChanged(yarv::VpnStage stage) {
  const std::string code(yarv::vpnStageCode(stage));
  auto vpn = service();
  // The tunnel says connected again while the service still thinks it is down:
  // the first "connected" was lost on the way, so replay it.
  if (code == "connected" && lastStageCode() == code && vpn && vpn->intent() == UserIntent::userConnect &&
      vpn->lifecycle() != VpnTunnelState::connected) {
    log().info("replay repeated connected stage for lifecycle recovery businessLifecycle=" +
                   connection::vpnTunnelStateText(vpn->lifecycle()),
               kStageTag);
    // The lifecycle is set first because afterHandlingStageChange picks its work from it. The send
    // comes between them, as it raises the generation which that work then carries.
    setLifecycle(VpnTunnelState::connected);
    sendLifeCycle(VpnTunnelState::connected);
    afterHandlingStageChange();
    co_return;
  }
  co_await BaseVpnStageMonitor::handleStageChanged(stage);
}

void MacOSVpnStageMonitor::sendLifeCycle(VpnTunnelState state) {
  // Raised before anything else, so timers started below carry this stage's number and those of
  // earlier stages stop matching.
  ++stageGeneration_;
  if (state == VpnTunnelState::disconnected && !hadConnectedSession_ && !coldStartChecked_) scheduleColdStartCheck();
  if (state == VpnTunnelState::connected) recordConnectedSession();
  const bool down = state == VpnTunnelState::disconnecting || state == VpnTunnelState::disconnected;
  // A user disconnect also makes wantsConnection false, so holdOrForward lets this state through
  // to the service.
  if (down && userDisconnectApplies()) cancelReconnectLoop("authorized_disconnect", true);
  if (holdOrForward(state)) return;
  auto vpn = service();
  if (!vpn) return;
  // The service gives a failed first connect up when it sees the drop; note it first.
  if (state == VpnTunnelState::disconnected && !hadConnectedSession_ && vpn->intent() == UserIntent::userConnect &&
      vpn->connectedAtMs().value() <= 0 && !vpn->sessionReady())
    firstConnectDropGeneration_ = stageGeneration_;
  vpn->onVpnStageChanged(state);
  if (state == VpnTunnelState::connected) vpn->finishAutomaticReconnect("macos_stage_connected");
}

// True when the state is held back from the service.
bool MacOSVpnStageMonitor::holdOrForward(VpnTunnelState state) {
  // Only a session that has been up is held. A drop in a first connect, or after the user's
  // disconnect, goes on to the service.
  if (!wantsConnection() || !hadConnectedSession_) return false;
  const bool down = state == VpnTunnelState::disconnecting || state == VpnTunnelState::disconnected;
  if (down) {
    log().info("hold display for connected session drop stage=" + connection::vpnTunnelStateText(state), kStageTag);
    return true;
  }
  auto vpn = service();
  // A connecting stage with no sign of a reconnect is forwarded as an ordinary connect. vpn needs
  // no null test, as wantsConnection is true only when there is a service.
  if (state == VpnTunnelState::connecting && (loopRunning_ || vpn->retrying() || recentReconnectSignal())) {
    log().info("hold reconnecting display stage=" + connection::vpnTunnelStateText(state), kStageTag);
    // The service is not told of this stage, so the display is set here directly.
    vpn->controller().vpnDisplayState.set(VpnDisplayState::reconnecting);
    return true;
  }
  return false;
}

// The flag is set when the check is scheduled, not when it runs, so another disconnected stage in
// the meantime does not schedule a second one.
void MacOSVpnStageMonitor::scheduleColdStartCheck() {
  coldStartChecked_ = true;
  coldStartTimer_ = kit::processClock().after(kColdStartCheckDelay, [this] {
    // The tunnel may have moved on during the delay; if it is connecting by now, say, there is
    // nothing to examine.
    if (lifecycle() != VpnTunnelState::disconnected || hadConnectedSession_) return;
    const auto reason = native().lastStopReason();
    if (!reason) {
      // The tunnel went away without a stop while the application was closed.
      const bool ended = native().endLogicalSession();
      log().warning(std::string("tunnel died without stopTunnel while app was gone; logical session ended ok=") +
                        (ended ? "true" : "false"),
                    kSessionTag);
      return;
    }
    // A recorded reason means the tunnel was stopped properly, so the logical session is left
    // alone and the reason only logged.
    log().info(fmt::format("cold start found native stop reason={} local={}", reason->rawValue,
                           reason->local ? "true" : "false"),
               kSessionTag);
  });
}

void MacOSVpnStageMonitor::recordConnectedSession() {
  hadConnectedSession_ = true;
  sessionConnectedAtMs_ = nowMs();
  // The backoff is not reset yet: a tunnel that comes up and drops again at once should not start
  // over from the shortest pause. The timer below resets it after a stable spell.
  cancelReconnectLoop("stage_connected", false);
  const int64_t generation = stageGeneration_;
  stabilityTimer_ = kit::processClock().after(kStableConnection, [this, generation] {
    // Connected at generation 4 and dropped at 5, the timer finds that 4 is no longer current and
    // attempts_ keeps its count.
    if (!isCurrent(generation) || lifecycle() != VpnTunnelState::connected) return;
    attempts_ = 0;
    log().info("stable connection reset reconnect backoff", "mac.vpn.reconnect");
  });
}

void MacOSVpnStageMonitor::afterHandlingStageChange() {
  if (lifecycle() == VpnTunnelState::connected) {
    // Started but not awaited, so the work can outlast this call and even the monitor. That is why
    // it gets its own reference to alive_ and the generation by value.
    auto running = afterConnected(this, alive_, stageGeneration_);
    (void)running;
  } else if (lifecycle() == VpnTunnelState::disconnected) {
    auto running = afterDisconnected(this, alive_, stageGeneration_);
    (void)running;
  }
}

// From here holdOrForward no longer holds drops, and the next connect is treated as a first one.
void MacOSVpnStageMonitor::forgetSession() {
  hadConnectedSession_ = false;
  sessionConnectedAtMs_ = 0;
}

kit::Task<void> MacOSVpnStageMonitor::stopTrafficCounter() {
  // A failure to stop the counter is swallowed, so whatever awaits this carries on.
  try {
    auto stopping = facade().stopTrafficCounter();
    co_await stopping;
  } catch (...) {
  }
}

}  // namespace yarv
