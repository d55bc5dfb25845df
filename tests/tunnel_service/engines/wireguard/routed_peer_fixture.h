#pragma once

#include <memory>
#include <string>

#include "platform/wireguard/wireguard_go_process.h"
#include "tests/support/netns.h"
#include "tests/tunnel_service/engines/wireguard/wireguard_peer_fixture.h"

namespace tunnelsvc::testing {

// A wireguard-go peer behind a gateway, reached over one of two links:
//
//   client --A-- router --- peer
//          --B--
//
// "client" has link A (172.16.1.2/24, MTU 1500, gateway 172.16.1.1) and link B
// (172.16.2.2/24, MTU 1400, gateway 172.16.2.1) to "router", which forwards to
// "peer" (10.98.0.2/24, its gateway 10.98.0.1). The client's default route goes
// over A with metric 100, as an address lease would install it. The peer runs
// `wireguard-go` on 10.98.0.2:51821 (see startWireGuardPeer).
class RoutedWireGuardPeerFixture {
 public:
  static constexpr const char* kEndpoint = "10.98.0.2";

  RoutedWireGuardPeerFixture();
  ~RoutedWireGuardPeerFixture();
  bool ok() const { return ok_; }

  testsupport::TestNetns client{"wrc"};
  testsupport::TestNetns router{"wrr"};
  testsupport::TestNetns peer{"wrp"};
  std::string linkA = testsupport::uniqueName("ca");  // client ends
  std::string linkB = testsupport::uniqueName("cb");
  std::string routerA = testsupport::uniqueName("ra");  // router ends
  std::string routerB = testsupport::uniqueName("rb");
  std::string peerIf = testsupport::uniqueName("wrs");
  WireGuardKeyPair clientKeys = WireGuardKeyPair::generate();
  WireGuardKeyPair peerKeys = WireGuardKeyPair::generate();

 private:
  std::unique_ptr<platform::WireGuardGoProcess> peerProcess_;
  bool ok_ = false;
};

}  // namespace tunnelsvc::testing
