#pragma once

#include <cstdint>

#include "tunnel_service/config/wireguard_tunnel_config.h"

namespace tunnelsvc {

// FNV-1a summaries of the driver, network and bypass parts of a configuration,
// so an unchanged configuration can be told from one that needs an update.
struct WireGuardConfigFingerprint {
  std::uint64_t driverHash = 0;
  std::uint64_t networkHash = 0;
  std::uint64_t bypassHash = 0;

  WireGuardConfigFingerprint() = default;
  explicit WireGuardConfigFingerprint(const WireGuardTunnelConfig& config);

  // 0 = unchanged, 1 = driver update in place, 2 = network update in place.
  int compare(const WireGuardConfigFingerprint& other) const;

  friend bool operator==(const WireGuardConfigFingerprint&, const WireGuardConfigFingerprint&) = default;
};

}  // namespace tunnelsvc
