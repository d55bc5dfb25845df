/*
 * Builds three network namespaces joined by veth pairs, client to router twice and router to peer
 * once, and then starts the WireGuard peer in the last one. A failing step returns early and
 * leaves ok_ false.
 */
#include "tests/tunnel_service/engines/wireguard/routed_peer_fixture.h"

namespace tunnelsvc::testing {

RoutedWireGuardPeerFixture::RoutedWireGuardPeerFixture() {
  if (!client.ok() || !router.ok() || !peer.ok()) return;
  const std::string routerPeer = testsupport::uniqueName("rp"), peerRouter = testsupport::uniqueName("pr");
  if (!testsupport::linkWithVeth(client, linkA, "172.16.1.2/24", router, routerA, "172.16.1.1/24") ||
      !testsupport::linkWithVeth(client, linkB, "172.16.2.2/24", router, routerB, "172.16.2.1/24") ||
      !testsupport::linkWithVeth(router, routerPeer, "10.98.0.1/24", peer, peerRouter, "10.98.0.2/24"))
    return;
  // The default route names link A only, so client traffic leaves over A until the routes change.
  if (client.ip({"link", "set", linkB, "mtu", "1400"}).exitCode != 0 ||
      router.ip({"link", "set", routerB, "mtu", "1400"}).exitCode != 0 ||
      router.exec({"sysctl", "-qw", "net.ipv4.conf.all.forwarding=1"}).exitCode != 0 ||
      peer.ip({"route", "add", "default", "via", "10.98.0.1"}).exitCode != 0 ||
      client.ip({"route", "add", "default", "via", "172.16.1.1", "dev", linkA, "metric", "100"}).exitCode != 0)
    return;
  ok_ = startWireGuardPeer(peer, peerIf, peerKeys, clientKeys.publicKey, &peerProcess_);
}

RoutedWireGuardPeerFixture::~RoutedWireGuardPeerFixture() {
  // The pointer is still null when the constructor returned before starting the peer.
  if (peerProcess_) peerProcess_->stop();
}

}  // namespace tunnelsvc::testing
