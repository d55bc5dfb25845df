// The process-wide model of the current tunnel configuration: what the tunnel
// calls are built from and what the connection screen shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/observable.h"
#include "app/shared/modules/connection/tunnel_config/online_config.h"

namespace app {
class KeyValueStore;
}

namespace connection {

// Owner of the "whitelist_rules" key; it can only remove it.
class WhiteListCIDRManager {
 public:
  explicit WhiteListCIDRManager(app::KeyValueStore* store) : store_(store) {}
  void removeRules();

 private:
  app::KeyValueStore* store_;
};

class VirtualNetwork {
 public:
  explicit VirtualNetwork(app::KeyValueStore* store = nullptr) : whitelist_(store) {}

  kit::ObservableList<NetworkInfo> networkList;  // the usable networks, in the manager's order
  kit::Observable<ConnectionStream> connectionResponse;
  kit::Observable<std::string> servingNetworks;
  kit::Observable<std::string> clientVirtualIP;
  kit::Observable<std::string> serviceVirtualIP;
  int64_t probePort = 0;
  TunnelProvider tunnelProvider = TunnelProvider::wireGuard;
  std::optional<std::string> userGroup;
  std::string clientPubKey;
  std::string clientPrivateKey;     // secret: never logged
  std::string deliveredPrivateKey;  // secret: never logged
  std::string actualAllowedIPs;
  std::string routedNetwork;
  std::string servicePubKey;
  std::string serverAddress;
  std::string endpoint;
  std::string config;  // last WireGuard configuration text; holds the private key
  std::vector<std::string> dnsServers;
  std::string dnsLine;
  std::string managerExcludeIp;

  // The delivered key when there is one, else the locally generated one.
  const std::string& tunnelPrivateKey() const {
    return deliveredPrivateKey.empty() ? clientPrivateKey : deliveredPrivateKey;
  }
  // The WireGuard configuration text, the fingerprint of a configuration. It holds
  // the private key: compare it, never log it.
  std::string generateWireGuardConfig() const;
  // Listeners are told when the message differs from the one held.
  void updateConnectionResponse(ConnectionStream stream);
  // A new connect attempt: the screen shows no stale addresses meanwhile.
  void resetUiConfigForConnecting() {
    servingNetworks.set({});
    clientVirtualIP.set({});
    serviceVirtualIP.set({});
  }
  // Logout: every field back to its default and the whitelist rules removed.
  void resetAllState();

 private:
  WhiteListCIDRManager whitelist_;
};

}  // namespace connection
