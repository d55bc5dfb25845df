// The "wgApplyConfig" arguments of the configuration the tunnel model holds, or
// why they cannot be built.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"

namespace yarv {

struct WireGuardApplyInputs {
  std::string endpoint;          // "host:port" or "[v6]:port"
  std::string privateKeyBase64;  // secret
  std::string keySource;         // "delivered" or "local", for the error text
  std::string allowedIps;        // comma-separated
  std::string clientVirtualIp;
  std::string servicePublicKey;
  std::string serviceVirtualIp;
  std::vector<std::string> dnsServers;
  std::vector<std::string> managerIps;
};

struct WireGuardApplyBuild {
  std::optional<WireGuardApplyArguments> arguments;
  std::string error;  // set when there are no arguments
};

struct EndpointSplit {
  std::string host;  // without brackets
  int64_t port = 0;
  std::string error;
};

// Host and port of an endpoint text: split at the last ":"; a bracketed IPv6
// address loses its brackets; an unbracketed text with more than one ":" has no
// port.
EndpointSplit splitEndpoint(const std::string& endpoint);

WireGuardApplyBuild buildWireGuardApplyArgs(const WireGuardApplyInputs& inputs);

// Items of a comma-separated text, trimmed, empty ones dropped.
std::vector<std::string> splitList(const std::string& text);

}  // namespace yarv
