// Networks offered to the account and the service nodes of a network, as the
// manager sends them.
#pragma once

#include "app/shared/modules/connection/tunnel_config/manager_messages.h"

namespace connection {

// Not "gm"-encrypted and carried by WireGuard or SSH.
bool isUsableNetwork(const NetworkInfo& network);

}  // namespace connection
