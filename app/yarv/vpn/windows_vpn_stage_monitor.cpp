/*
 * Turns native stage codes and port-health events into state of the platform VPN service. A mapped
 * lifecycle goes to the service through sendLifeCycle, while the unhealthy and healthy events,
 * subscribed to in the constructor, set or clear the service's unhealthy mark and then settle what
 * is displayed. The handlers here keep no connection state of their own: they look the service up
 * on each call and do nothing when there is none.
 */
#include "app/yarv/vpn/windows_vpn_stage_monitor.h"

#include <set>

#include "app/kit/locator.h"
#include "app/shared/base/app_event_bus.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/yarv/vpn/windows_vpn_service.h"

namespace yarv {

using connection::UserIntent;
using connection::VpnDisplayState;
using connection::VpnTunnelState;

namespace {
constexpr char kMonitorTag[] = "WindowsVPNMonitor";
}

WindowsVpnStageMonitor::WindowsVpnStageMonitor(connection::ConnectionLog log, yarv::TunnelPluginChannel* plugin,
                                               std::shared_ptr<WindowsVpnService> service)
    : BaseVpnStageMonitor(std::move(log), plugin), service_(service) {
  auto& bus = appbase::AppEventBus::instance();
  unhealthy_ = bus.on<appbase::ConnectionUnhealthyEvent>(
      [this](const appbase::ConnectionUnhealthyEvent&) { showConnectionUnhealthy(); });
  healthy_ =
      bus.on<appbase::ConnectionHealthyEvent>([this](const appbase::ConnectionHealthyEvent&) { clearConnectionUnhealthy(); });
}

WindowsVpnStageMonitor::~WindowsVpnStageMonitor() {
  // Both event handlers capture a bare this, so the subscriptions have to end before the monitor
  // does.
  unhealthy_.cancel();
  healthy_.cancel();
}

std::shared_ptr<WindowsVpnService> WindowsVpnStageMonitor::service() const {
  // The service given at construction is preferred while it lives, but the weak pointer does not
  // keep it alive. Once it is gone, or if none was given, the registered service is used; the cast
  // yields null when that is of another type.
  if (auto held = service_.lock()) return held;
  return std::dynamic_pointer_cast<WindowsVpnService>(kit::Locator::instance().find<connection::VpnService>());
}

bool WindowsVpnStageMonitor::isIgnoredStageCode(const std::string& code) const {
  static const std::set<std::string> ignored{"reasserting", "authenticating", "prepare", "denied", "exiting", "invalid"};
  return ignored.contains(code);
}

VpnTunnelState WindowsVpnStageMonitor::mapLifeCycleFromStatusCode(const std::string& code) {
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
  // A code not listed above gives idle rather than an error.
  return VpnTunnelState::idle;
}

void WindowsVpnStageMonitor::sendLifeCycle(VpnTunnelState state) {
  if (auto vpn = service()) vpn->onVpnStageChanged(state);
}

void WindowsVpnStageMonitor::showConnectionUnhealthy() {
  auto vpn = service();
  // Once the user has asked to disconnect, the event is dropped before the service is marked.
  if (!vpn || vpn->intent() == UserIntent::userDisconnect) return;
  // Read before the service is marked, so the choice below rests on what was displayed when the
  // event came.
  const VpnDisplayState noted = vpn->display();
  const bool wasReconnecting = noted == VpnDisplayState::reconnecting;
  const bool keepReconnecting = vpn->grpcStreamReconnect() || wasReconnecting;
  vpn->markConnectionUnhealthy();
  // A settled, connected tunnel has its display worked out again by the service. With a display of
  // connecting the test fails, and the display then turns to reconnecting only if
  // grpcStreamReconnect() was true.
  if (!vpn->retrying() && !wasReconnecting && noted != VpnDisplayState::connecting &&
      noted != VpnDisplayState::disconnecting && vpn->lifecycle() == VpnTunnelState::connected) {
    vpn->refreshVpnDisplayState();
    return;
  }
  if (keepReconnecting) vpn->setDisplayDirectly(VpnDisplayState::reconnecting);
}

void WindowsVpnStageMonitor::clearConnectionUnhealthy() {
  auto vpn = service();
  if (!vpn) return;
  vpn->clearConnectionUnhealthyState();
  // Asked again after the clearing: while the service still reports unhealthy, the display stays
  // as it is.
  if (vpn->unhealthy()) return;
  if (vpn->retrying()) {
    vpn->setDisplayDirectly(VpnDisplayState::reconnecting);
    return;
  }
  // Only an unhealthy display is replaced by the one that follows from the lifecycle, so a late
  // healthy event does not overwrite, say, connecting.
  if (vpn->display() != VpnDisplayState::unhealthy) return;
  vpn->setDisplayDirectly(connection::displayOf(vpn->lifecycle()));
}

void WindowsVpnStageMonitor::resetUnhealthy() {
  if (auto vpn = service()) vpn->resetConnectionUnhealthyState();
}

}  // namespace yarv
