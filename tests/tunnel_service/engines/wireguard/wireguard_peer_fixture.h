#pragma once

#include <memory>
#include <string>

#include "platform/wireguard/wireguard_go_process.h"
#include "tests/support/netns.h"
#include "tunnel_service/config/wireguard_tunnel_config.h"

namespace tunnelsvc::testing {

// A fresh X25519 key pair.
struct WireGuardKeyPair {
  WireGuardKey privateKey{};
  WireGuardKey publicKey{};
  static WireGuardKeyPair generate();
};

std::string base64Key(const WireGuardKey& key);

// Starts a `wireguard-go` peer `peerIf` inside `peer`: listen port 51821, tunnel
// address 10.100.0.1/24, one peer (`clientPublicKey`) allowed 10.100.0.2/32.
bool startWireGuardPeer(const testsupport::TestNetns& peer, const std::string& peerIf, const WireGuardKeyPair& peerKeys,
                        const WireGuardKey& clientPublicKey, std::unique_ptr<platform::WireGuardGoProcess>* process);

// Two namespaces joined by veth: "client" (10.99.0.1/24) where the engine runs,
// and "peer" (10.99.0.2/24, plus 198.18.0.2/32 as an address reachable only
// through the client's default route) running a `wireguard-go` peer configured
// with `wg`: tunnel address 10.100.0.1/24, listen port 51821, allowed 10.100.0.2/32.
class WireGuardPeerFixture {
 public:
  WireGuardPeerFixture();
  ~WireGuardPeerFixture();
  bool ok() const { return ok_; }

  testsupport::TestNetns client{"wgc"};
  testsupport::TestNetns peer{"wgs"};
  std::string peerIf;
  WireGuardKeyPair clientKeys = WireGuardKeyPair::generate();
  WireGuardKeyPair peerKeys = WireGuardKeyPair::generate();

  // A configuration for the client: endpoint `endpointIp`:51821, client
  // 10.100.0.2/32, service 10.100.0.1, MTU 1280.
  WireGuardTunnelConfig clientConfig(const char* endpointIp, std::initializer_list<const char*> allowed) const;

  // Bytes the peer counts for its one peer (ours), from `wg show <if> transfer`.
  std::string peerTransfer() const;

 private:
  std::unique_ptr<platform::WireGuardGoProcess> peerProcess_;
  bool ok_ = false;
};

}  // namespace tunnelsvc::testing
