// The order in which networks and nodes are listed: networks with nodes first,
// then by the pinyin key of the shown (translated) name, the name itself, the id.
#pragma once

#include <vector>

#include "app/shared/modules/connection/tunnel_config/manager_messages.h"

namespace connection {

class VirtualNetworkSorter {
 public:
  static std::vector<NetworkInfo> sortNetworks(const std::vector<NetworkInfo>& networks);
  static std::vector<ServiceNodeInfo> sortServiceNodes(const std::vector<ServiceNodeInfo>& nodes);
};

}  // namespace connection
