// The tunnel lifecycle, the user's intent and the display state that the screens
// and the tray show, with their log texts ("<Enum>.<value>").
#pragma once

#include <string>

namespace connection {

enum class VpnTunnelState { idle, connecting, connected, disconnecting, disconnected };
enum class UserIntent { none, userConnect, userDisconnect, keepConnected };
enum class VpnDisplayState { idle, connecting, connected, disconnecting, disconnected, reconnecting, unhealthy };

std::string vpnTunnelStateText(VpnTunnelState state);
std::string userIntentText(UserIntent intent);
std::string vpnDisplayStateText(VpnDisplayState state);

struct VpnDisplayStateX {
  // A tunnel is up: connected, reconnecting or unhealthy.
  static bool isConnectedLike(VpnDisplayState state) {
    return state == VpnDisplayState::connected || state == VpnDisplayState::reconnecting ||
           state == VpnDisplayState::unhealthy;
  }
  // A connect or disconnect is running.
  static bool isBusy(VpnDisplayState state) {
    return state == VpnDisplayState::connecting || state == VpnDisplayState::disconnecting;
  }
};

// The display value of the same name as the lifecycle.
VpnDisplayState displayOf(VpnTunnelState state);

}  // namespace connection
