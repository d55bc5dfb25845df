// The parts of the manager's tunnel-open answer that the tunnel is built from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace connection {

struct WireGuardPart {
  std::string servicePublicKey;
  std::string serviceVirtualIp;
  std::string clientVirtualIp;
  std::string clientPrivateKey;
  friend bool operator==(const WireGuardPart&, const WireGuardPart&) = default;
};

struct SshPart {
  std::string serviceVirtualIp;
  std::string clientVirtualIp;
  std::string servicePublicKey;
  friend bool operator==(const SshPart&, const SshPart&) = default;
};

struct OnlineConfig {
  std::string serviceEndpoint;
  std::string tunnelProvider;
  std::vector<std::string> proxyCidrs;
  std::vector<std::string> dns;
  WireGuardPart wireguard;
  SshPart ssh;
  int64_t probePort = 0;
  std::string serviceNodeId;
  std::string networkId;
  friend bool operator==(const OnlineConfig&, const OnlineConfig&) = default;
};

// A control-stream message carrying an online configuration; empty by default.
struct ConnectionStream {
  OnlineConfig onlineConfig;
  friend bool operator==(const ConnectionStream&, const ConnectionStream&) = default;
};

enum class TunnelProvider { wireGuard, ssh, unsupported };

// Trimmed and lower-cased: "" and "wireguard" are WireGuard; "ssh", "ssh-tun",
// "sshtun" are SSH; anything else is unsupported.
TunnelProvider normalizeTunnelProvider(const std::string& text);

}  // namespace connection
