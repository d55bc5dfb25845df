/*
 * Turns the tunnel, intent and display enums into log texts and maps a tunnel state to its display
 * state. The overloads of name() return string literals, and the public text functions put the
 * enum's prefix in front, so connected becomes "VpnTunnelState.connected". Nothing here keeps
 * state, so the functions may be called in any order.
 */
#include "app/shared/modules/connection/control/vpn_states.h"

namespace connection {

namespace {
const char* name(VpnTunnelState s) {
  switch (s) {
    case VpnTunnelState::idle: return "idle";
    case VpnTunnelState::connecting: return "connecting";
    case VpnTunnelState::connected: return "connected";
    case VpnTunnelState::disconnecting: return "disconnecting";
    case VpnTunnelState::disconnected: return "disconnected";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. The switch
  // has no default, so a compiler can warn when a new enumerator lacks a case.
  return "idle";
}
const char* name(UserIntent i) {
  switch (i) {
    case UserIntent::none: return "none";
    case UserIntent::userConnect: return "userConnect";
    case UserIntent::userDisconnect: return "userDisconnect";
    case UserIntent::keepConnected: return "keepConnected";
  }
  return "none";
}
const char* name(VpnDisplayState d) {
  switch (d) {
    case VpnDisplayState::idle: return "idle";
    case VpnDisplayState::connecting: return "connecting";
    case VpnDisplayState::connected: return "connected";
    case VpnDisplayState::disconnecting: return "disconnecting";
    case VpnDisplayState::disconnected: return "disconnected";
    case VpnDisplayState::reconnecting: return "reconnecting";
    case VpnDisplayState::unhealthy: return "unhealthy";
  }
  return "idle";
}
}  // namespace

std::string vpnTunnelStateText(VpnTunnelState state) { return std::string("VpnTunnelState.") + name(state); }
std::string userIntentText(UserIntent intent) { return std::string("UserIntent.") + name(intent); }
std::string vpnDisplayStateText(VpnDisplayState state) { return std::string("VpnDisplayState.") + name(state); }

// Never yields reconnecting or unhealthy: the tunnel state has no counterpart for them, so a
// caller has to choose those two itself.
VpnDisplayState displayOf(VpnTunnelState state) {
  switch (state) {
    case VpnTunnelState::idle: return VpnDisplayState::idle;
    case VpnTunnelState::connecting: return VpnDisplayState::connecting;
    case VpnTunnelState::connected: return VpnDisplayState::connected;
    case VpnTunnelState::disconnecting: return VpnDisplayState::disconnecting;
    case VpnTunnelState::disconnected: return VpnDisplayState::disconnected;
  }
  return VpnDisplayState::idle;
}

}  // namespace connection
