// Removes excluded networks and addresses from a list of include ranges by
// halving every range that holds one, keeping only the largest pieces.
#pragma once

#include <vector>

#include "app/shared/modules/connection/allowed_ips/ipv4.h"

namespace connection {

// Include ranges are aligned to their prefix first. The result is sorted by
// address, free of duplicates and of ranges another one contains.
std::vector<IPNetwork> splitAroundExcludes(const std::vector<IPNetwork>& includes,
                                           const std::vector<IPNetwork>& excludeNetworks,
                                           const std::vector<IPAddress>& excludeAddresses);

}  // namespace connection
