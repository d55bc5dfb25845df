#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wireguard/wiped_text.h"
#include "tunnel_service/config/wireguard_tunnel_config.h"

namespace tunnelsvc {

// Builds the adapter's configuration request ("set=1" of the userspace control
// protocol) for one peer: the private key, replace_peers, the peer's public key,
// endpoint, persistent keepalive, replace_allowed_ips and every allowed IP in
// list order. The previous contents of `out` are wiped first. On failure the
// message goes into `error` (when given) and `out` is not touched.
bool buildWireGuardConfigBuffer(const WireGuardDriverConfig& driver, platform::WipedText* out, std::string* error);

// A request that gives the existing peer `peerPublicKey` its endpoint again and
// changes nothing else. The previous contents of `out` are wiped first.
// The peer removed and made again with the same public values: no session,
// no pinned source address, so its next packet starts a handshake of its own.
void buildWireGuardPeerRenewRequest(const WireGuardKey& peerPublicKey, const InetSocketAddress& endpoint,
                                    std::uint16_t persistentKeepalive, const std::vector<Ipv4Prefix>& allowedIps,
                                    platform::WipedText* out);

void buildWireGuardEndpointRequest(const WireGuardKey& peerPublicKey, const InetSocketAddress& endpoint,
                                   platform::WipedText* out);

// Checks the adapter's read-back ("get=1" answer) after a set: exactly one
// peer, with the expected public key.
bool checkWireGuardReadBack(std::string_view answer, const WireGuardKey& peerPublicKey, std::string* error);

// What the peers of a "get=1" answer did: their summed traffic counters and the
// latest completed handshake (seconds since the epoch; 0 when none completed).
struct WireGuardPeerActivity {
  std::uint64_t rxBytes = 0;
  std::uint64_t txBytes = 0;
  std::int64_t lastHandshakeSec = 0;
};
bool readWireGuardPeerActivity(std::string_view answer, WireGuardPeerActivity* activity);

}  // namespace tunnelsvc
