/*
 * Turns native tunnel stages and port-health events into lifecycle, display and reconnect changes
 * on the VPN service. Three recovery codes are dealt with directly in handleStageChanged; other
 * stages go to the base class, with the overrides here supplying the code mapping, the hand-over
 * to the service and the follow-up work. Health events arrive over the app event bus and adjust
 * what is displayed, depending on whether a reconnect is under way. The service is held weakly and
 * looked up for each use, so a missing one is tolerated. Follow-up coroutines share a flag that
 * the destructor clears.
 */
#include "app/yarv/vpn/desktop_vpn_stage_monitor.h"

#include <set>

#include "app/kit/locator.h"
#include "app/shared/base/app_event_bus.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/yarv/vpn/desktop_vpn_service.h"

namespace yarv {

using connection::UserIntent;
using connection::VpnDisplayState;
using connection::VpnTunnelState;

namespace {
constexpr char kMonitorTag[] = "WindowsVPNMonitor";
}

DesktopVpnStageMonitor::DesktopVpnStageMonitor(connection::ConnectionLog log, yarv::TunnelPluginChannel* plugin,
                                               std::shared_ptr<DesktopVpnService> service)
    : BaseVpnStageMonitor(std::move(log), plugin), service_(service) {
  // Both handlers capture `this`, so the subscriptions must not outlive the monitor; the
  // destructor cancels them.
  auto& bus = appbase::AppEventBus::instance();
  unhealthy_ = bus.on<appbase::ConnectionUnhealthyEvent>(
      [this](const appbase::ConnectionUnhealthyEvent&) { showConnectionUnhealthy(); });
  healthy_ =
      bus.on<appbase::ConnectionHealthyEvent>([this](const appbase::ConnectionHealthyEvent&) { clearConnectionUnhealthy(); });
}

DesktopVpnStageMonitor::~DesktopVpnStageMonitor() {
  *alive_ = false;
  unhealthy_.cancel();
  healthy_.cancel();
}

// Falls back to the registered service when none was given or the given one has gone. The cast
// yields null for a registered service of another type, so callers must check the result.
std::shared_ptr<DesktopVpnService> DesktopVpnStageMonitor::service() const {
  if (auto held = service_.lock()) return held;
  return std::dynamic_pointer_cast<DesktopVpnService>(kit::Locator::instance().find<connection::VpnService>());
}

bool DesktopVpnStageMonitor::isIgnoredStageCode(const std::string& code) const {
  static const std::set<std::string> ignored{"reasserting", "authenticating", "prepare", "denied", "exiting", "invalid"};
  return ignored.contains(code);
}

// A code outside these four maps to idle rather than keeping the previous lifecycle.
VpnTunnelState DesktopVpnStageMonitor::mapLifeCycleFromStatusCode(const std::string& code) {
  if (code == "connected") {
    log().info("[WindowsVPNMonitor] connected, cleanup state", kMonitorTag);
    return VpnTunnelState::connected;
  }
  if (code == "disconnected") {
    log().info("[WindowsVPNMonitor] disconnected, lifecycle updated", kMonitorTag);
    return VpnTunnelState::disconnected;
  }
  if (code == "connecting") return VpnTunnelState::connecting;
  if (code == "disconnecting") return VpnTunnelState::disconnecting;
  return VpnTunnelState::idle;
}

void DesktopVpnStageMonitor::sendLifeCycle(VpnTunnelState state) {
  if (auto vpn = service()) vpn->onVpnStageChanged(state);
}

// The three recovery codes bypass the base handling and end in one of four ways: unhealthy kept,
// lifecycle set only, first connection shown as connecting, or an automatic reconnect.
kit::Task<void> DesktopVpnStageMonitor::handleStageChanged(yarv::VpnStage stage) {
  const std::string code(yarv::vpnStageCode(stage));
  if (code != "wait_connection" && code != "reconnect" && code != "no_connection") {
    co_await BaseVpnStageMonitor::handleStageChanged(stage);
    co_return;
  }
  setLastStageCode(code);  // every recovery event counts, repeats too
  auto vpn = service();
  if (!vpn) co_return;
  // Returns before the lifecycle is touched, so a recovery already running for an unhealthy
  // connection is neither shown as connecting nor joined by a second reconnect from here.
  if (vpn->unhealthyRecovery() && vpn->intent() != UserIntent::userDisconnect) {
    log().info("keep unhealthy during local tunnel recovery stage=" + code, "vpn.unhealthy");
    co_return;
  }
  setLifecycle(VpnTunnelState::connecting);
  // After a user disconnect the lifecycle still follows the stage, but no reconnect may start
  // against the user's wish.
  if (vpn->intent() == UserIntent::userDisconnect) co_return;
  // No connect time and no connected lifecycle suggest a first attempt. The display then decides:
  // if it already shows connected, reconnecting or unhealthy, the stage is still treated as a
  // reconnect.
  if (vpn->connectedAtMs().value() <= 0 && vpn->lifecycle() != VpnTunnelState::connected) {
    const VpnDisplayState shown = vpn->display();
    // A first connection still being built shows connecting, not reconnecting.
    if (shown != VpnDisplayState::connected && shown != VpnDisplayState::reconnecting &&
        shown != VpnDisplayState::unhealthy) {
      vpn->setDisplayDirectly(VpnDisplayState::connecting);
      co_return;
    }
  }
  // The reason carries the stage, for example "windows_native_stage_reconnect".
  vpn->beginAutomaticReconnect("windows_native_stage_" + code);
}

// Only a disconnect the user asked for stops the counter and resets the traffic figures; after any
// other disconnect this method leaves them as they are.
void DesktopVpnStageMonitor::afterHandlingStageChange() {
  if (lifecycle() == VpnTunnelState::connected) {
    // The coroutine gets its own copy of the flag, which stays readable after the monitor is
    // destroyed.
    auto running = afterConnected(this, alive_);
    (void)running;
  } else if (lifecycle() == VpnTunnelState::disconnected) {
    auto vpn = service();
    if (vpn && vpn->intent() == UserIntent::userDisconnect) {
      auto running = afterUserDisconnected(this, alive_);
      (void)running;
    }
  }
}

kit::Task<void> DesktopVpnStageMonitor::afterConnected(DesktopVpnStageMonitor* self, std::shared_ptr<bool> alive) {
  auto vpn = self->service();
  if (!vpn) co_return;
  // Only the port-health reset depends on this check; the traffic counter and the restored display
  // follow either way.
  if (vpn->canResumePortHealthReporting())
    vpn->resetPortHealth("windowsTunnelConnected");
  else
    self->log().info("defer port health resume: Windows connection state is not stable", "vpn.port");
  auto counting = self->facade().startTrafficCounter();  // not waited for; failures do not matter
  (void)counting;
  if (!*alive) co_return;
  vpn->controller().restoreConnectedDisplayFromLocalStorage();
}

kit::Task<void> DesktopVpnStageMonitor::afterUserDisconnected(DesktopVpnStageMonitor* self,
                                                              std::shared_ptr<bool> alive) {
  auto stopping = self->facade().stopTrafficCounter();  // not waited for; failures do not matter
  (void)stopping;
  if (!*alive) co_return;
  // Without a service, or with one that has no traffic object of its own, the shared instance is
  // reset instead.
  auto vpn = self->service();
  (vpn && vpn->deps_.machine.traffic ? *vpn->deps_.machine.traffic : connection::TrafficStats::instance())
      .resetForNewSession();
  co_return;
}

void DesktopVpnStageMonitor::showConnectionUnhealthy() {
  auto vpn = service();
  if (!vpn || vpn->intent() == UserIntent::userDisconnect) return;
  // Noted before marking, because the choices below depend on what was shown before the connection
  // became unhealthy.
  const VpnDisplayState noted = vpn->display();
  const bool wasReconnecting = noted == VpnDisplayState::reconnecting;
  const bool keepReconnecting = vpn->grpcStreamReconnect() || wasReconnecting;
  vpn->markConnectionUnhealthy();
  // Only a settled, connected tunnel has its display recomputed. With a retry running or the
  // display on reconnecting, connecting or disconnecting, the display is set only if a reconnect
  // is to stay visible.
  if (!vpn->retrying() && !wasReconnecting && noted != VpnDisplayState::connecting &&
      noted != VpnDisplayState::disconnecting && vpn->lifecycle() == VpnTunnelState::connected) {
    vpn->refreshVpnDisplayState();
    return;
  }
  if (keepReconnecting) vpn->setDisplayDirectly(VpnDisplayState::reconnecting);
}

void DesktopVpnStageMonitor::clearConnectionUnhealthy() {
  auto vpn = service();
  if (!vpn) return;
  vpn->clearConnectionUnhealthyState();
  // Clearing may leave the service unhealthy; the display then stays as it is.
  if (vpn->unhealthy()) return;
  if (vpn->retrying()) {
    vpn->setDisplayDirectly(VpnDisplayState::reconnecting);
    return;
  }
  // Replaces only an unhealthy display, so a healthy event does not overwrite a state such as
  // disconnecting.
  if (vpn->display() != VpnDisplayState::unhealthy) return;
  vpn->setDisplayDirectly(connection::displayOf(vpn->lifecycle()));
}

void DesktopVpnStageMonitor::resetUnhealthy() {
  if (auto vpn = service()) vpn->resetConnectionUnhealthyState();
}

}  // namespace yarv
