/*
 * Moves tunnel details from a text map into the current network configuration and works out the
 * serving networks when the map has none. Empty values are skipped, so what the network already
 * holds survives a sparse map.
 */
#include "app/yarv/vpn_macos/macos_fallback_details.h"

#include "app/shared/modules/connection/allowed_ips/ipv4.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"

namespace yarv {

namespace {

std::string valueOf(const std::map<std::string, std::string>& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// The client's own /16; empty when the address is not IPv4.
std::string clientSubnet(const std::string& clientVirtualIp) {
  const auto client = connection::IPAddress::fromString(clientVirtualIp);
  if (!client) return {};
  return connection::IPNetwork{connection::IPAddress{client->value & 0xffff0000u}, 16}.toString();
}

}  // namespace

std::string fallbackServingNetworks(const std::string& serviceVirtualIp, const std::string& clientVirtualIp,
                                    const std::string& routedNetwork) {
  if (serviceVirtualIp.empty()) return routedNetwork;
  std::string networks = serviceVirtualIp + "/32";
  if (const std::string subnet = clientSubnet(clientVirtualIp); !subnet.empty()) networks += "," + subnet;
  if (!routedNetwork.empty()) networks += "," + routedNetwork;
  return networks;
}

void restoreFallbackDetails(const std::map<std::string, std::string>& map, connection::VirtualNetwork& network) {
  const std::string serverAddress = valueOf(map, "serverAddress");
  std::string endpoint = valueOf(map, "endpoint");
  // The fallback goes one way: a missing endpoint takes the server address, but a missing server
  // address is not filled from the endpoint.
  if (endpoint.empty()) endpoint = serverAddress;
  if (!serverAddress.empty()) network.serverAddress = serverAddress;
  if (!endpoint.empty()) network.endpoint = endpoint;
  if (auto v = valueOf(map, "routedNetwork"); !v.empty()) network.routedNetwork = v;
  if (auto v = valueOf(map, "servicePubKey"); !v.empty()) network.servicePubKey = v;
  const std::string service = valueOf(map, "serviceVirtualIP");
  const std::string client = valueOf(map, "clientVirtualIP");
  if (!service.empty()) network.serviceVirtualIP.set(service);
  if (!client.empty()) network.clientVirtualIP.set(client);
  std::string serving = valueOf(map, "servingNetworks");
  // Built from the map's own addresses, not from those already in the network, so details of two
  // tunnels do not mix in one list.
  if (serving.empty()) serving = fallbackServingNetworks(service, client, valueOf(map, "routedNetwork"));
  if (!serving.empty()) network.servingNetworks.set(serving);
}

}  // namespace yarv
