// The tunnel details the macOS packet tunnel keeps in its configuration map, copied
// back into the current tunnel configuration when the application finds a tunnel
// it did not start (a relaunch while connected).
#pragma once

#include <map>
#include <string>

namespace connection {
class VirtualNetwork;
}

namespace yarv {

// "<service>/32,<client's own /16>" and ",<routed>" when there is a routed network;
// the routed network alone without a service address.
std::string fallbackServingNetworks(const std::string& serviceVirtualIp, const std::string& clientVirtualIp,
                                    const std::string& routedNetwork);

// Copies the non-empty details of `map` into `network`; a missing "servingNetworks"
// is built from the addresses.
void restoreFallbackDetails(const std::map<std::string, std::string>& map, connection::VirtualNetwork& network);

}  // namespace yarv
