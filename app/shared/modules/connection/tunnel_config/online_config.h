// The tunnel provider named by the manager's online configuration.
#pragma once

#include <string>

#include "app/shared/modules/connection/tunnel_config/manager_messages.h"

namespace connection {

enum class TunnelProvider { wireGuard, ssh, unsupported };

// Trimmed and lower-cased: "" and "wireguard" are WireGuard; "ssh", "ssh-tun",
// "sshtun" are SSH; anything else is unsupported.
TunnelProvider normalizeTunnelProvider(const std::string& text);

}  // namespace connection
