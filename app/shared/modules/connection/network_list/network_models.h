// Networks offered to the account and the service nodes of a network, as the
// manager describes them.
#pragma once

#include <string>

#include "app/shared/modules/connection/tunnel_config/virtual_network.h"

namespace connection {

struct ServiceNodeInfo {
  std::string nodeId;
  std::string name;
  std::string endpoint;
  friend bool operator==(const ServiceNodeInfo&, const ServiceNodeInfo&) = default;
};

// Not "gm"-encrypted and carried by WireGuard or SSH.
bool isUsableNetwork(const NetworkInfo& network);

}  // namespace connection
