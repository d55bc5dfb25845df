/*
 * Renders the held tunnel fields as WireGuard configuration text, replaces the held manager
 * message when it differs, and empties the model on logout. The text is built from whatever the
 * fields hold at that moment, so they must be filled before it is generated.
 */
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"

#include "app/shared/common/storage/key_value_store.h"

namespace connection {

void WhiteListCIDRManager::removeRules() {
  if (store_ != nullptr) store_->remove(QStringLiteral("whitelist_rules"));
}

std::string VirtualNetwork::generateWireGuardConfig() const {
  const std::string indent(8, ' ');
  // The exact spacing, even the blanks after the MTU, is part of the fingerprint: changing it
  // makes equal settings differ from a text kept earlier.
  std::string text;
  text += indent + "[Interface]\n";
  text += indent + "PrivateKey = " + tunnelPrivateKey() + "\n";
  text += indent + "Address = " + clientVirtualIP.value() + "/16\n";
  text += indent + "MTU = 1280    \n";
  text += indent + "\n";
  // dnsLine ends in its own line break, which leaves one more (empty) line after it.
  text += indent + dnsLine + "\n";
  text += "\n";
  text += indent + "[Peer]\n";
  text += indent + "PublicKey = " + servicePubKey + "\n";
  text += indent + "PersistentKeepalive = 15\n";
  text += indent + "AllowedIPs = " + actualAllowedIPs + "\n";
  text += indent + "Endpoint = " + endpoint + "\n";
  text += indent;
  return text;
}

void VirtualNetwork::updateConnectionResponse(ConnectionStream stream) {
  if (sameMessage(stream, connectionResponse.value())) return;
  connectionResponse.update([&](ConnectionStream& held) { held = std::move(stream); });
}

void VirtualNetwork::resetAllState() {
  updateConnectionResponse(ConnectionStream{});
  networkList.assign({});
  dnsServers.clear();
  userGroup.reset();
  probePort = 0;
  servingNetworks.set({});
  clientVirtualIP.set({});
  serviceVirtualIP.set({});
  for (std::string* field : {&clientPubKey, &clientPrivateKey, &deliveredPrivateKey, &actualAllowedIPs,
                             &routedNetwork, &servicePubKey, &serverAddress, &endpoint, &config, &dnsLine,
                             &managerExcludeIp})
    field->clear();
  whitelist_.removeRules();
}

}  // namespace connection
