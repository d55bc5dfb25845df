#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tunnel_service/config/config_fields.h"

namespace tunnelsvc::testing {

// Base64 of 32 bytes 0x01..0x20.
inline const char* const kPeerPublicKeyBase64 = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";

// A good "applyConfig" request for a WireGuard tunnel; `overrides` replace or
// (with an empty value) blank single fields, `removed` drops them.
struct WireGuardRequest {
  std::map<std::string, std::string> fields = {
      {"provider", "wireguard"},
      {"peerPublicKey", kPeerPublicKeyBase64},
      {"endpointIp", "203.0.113.7"},
      {"endpointPort", "51820"},
      {"allowedIps", "10.0.0.0/8,192.168.10.0/24"},
      {"clientAddress", "10.7.0.2/16"},
      {"serviceVirtualIp", "10.7.0.1"},
      {"dnsServers", "10.7.0.53"},
      {"managerIps", "198.51.100.10"},
  };
  std::vector<std::uint8_t> blob = std::vector<std::uint8_t>(32, 0x42);

  WireGuardRequest& set(const std::string& key, const std::string& value) {
    fields[key] = value;
    return *this;
  }
  WireGuardRequest& remove(const std::string& key) {
    fields.erase(key);
    return *this;
  }
  FieldListReader reader() const {
    return FieldListReader(std::vector<std::pair<std::string, std::string>>(fields.begin(), fields.end()), blob);
  }
};

}  // namespace tunnelsvc::testing
