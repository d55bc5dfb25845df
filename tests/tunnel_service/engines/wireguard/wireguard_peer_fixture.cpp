/*
 * Builds a WireGuard test link between two network namespaces and describes its client end as a
 * configuration. The fixture's constructor joins the namespaces by veth, adds addresses and a
 * default route, then has startWireGuardPeer launch the daemon and configure it through `wg`. Its
 * ok_ turns true only if all of that succeeded, so a test checks ok() first. The port and tunnel
 * addresses are literals repeated in startWireGuardPeer and clientConfig, and they have to change
 * together.
 */
#include "tests/tunnel_service/engines/wireguard/wireguard_peer_fixture.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/wireguard/wiped_text.h"

namespace tunnelsvc::testing {
namespace {

// wireguard-go's control sockets live in one machine-wide folder, named after the
// tunnel, which is fixed. Each test program gets a folder of its own (a mount
// namespace with its own /run/wireguard), so two runs on one machine, or a real
// tunnel on a developer's machine, never meet. Done before main, while the
// program has one thread; where it fails the shared folder is used as before.
[[maybe_unused]] const bool kPrivateControlFolder = [] {
  if (geteuid() != 0) return false;
  if (unshare(CLONE_NEWNS) != 0) return false;
  // A new mount namespace can still share mount events with the one it was copied from; without
  // this step the tmpfs below could show up there too.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  mkdir("/run/wireguard", 0700);
  return mount("tmpfs", "/run/wireguard", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") == 0;
}();

}  // namespace

WireGuardKeyPair WireGuardKeyPair::generate() {
  WireGuardKeyPair pair;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1) {
    size_t len = 32;
    EVP_PKEY_get_raw_private_key(key, pair.privateKey.data(), &len);
    // The length goes in as the buffer size and comes back as the bytes written, so it is set
    // again before the second call.
    len = 32;
    EVP_PKEY_get_raw_public_key(key, pair.publicKey.data(), &len);
  }
  // Both free functions accept null, so one way out serves success and failure alike.
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  return pair;
}

std::string base64Key(const WireGuardKey& key) {
  // A 32-byte key encodes to 44 characters (11 groups of 4) plus a terminating NUL, which n does
  // not count.
  unsigned char out[64] = {};
  int n = EVP_EncodeBlock(out, key.data(), int(key.size()));
  return std::string(reinterpret_cast<char*>(out), std::size_t(n));
}

bool startWireGuardPeer(const testsupport::TestNetns& peer, const std::string& peerIf, const WireGuardKeyPair& peerKeys,
                        const WireGuardKey& clientPublicKey, std::unique_ptr<platform::WireGuardGoProcess>* process) {
  {
    // A child process inherits the network namespace of the thread that starts it, so the daemon
    // must be started while this guard is alive.
    testsupport::ScopedNetnsEntry inside(peer);
    if (!inside.ok()) return false;
    if (platform::WireGuardGoProcess::start("/usr/bin/wireguard-go", peerIf, process) != 0) return false;
  }
  char path[] = "/tmp/orbelan-wgkey-XXXXXX";
  // `wg` reads a private key from a file, which keeps it off the command line; mkstemp creates
  // that file readable by its owner only.
  int fd = mkstemp(path);
  if (fd < 0) return false;
  std::string keyText = base64Key(peerKeys.privateKey) + "\n";
  // A short write is only remembered here, so that the close, the wipe and the unlink still happen
  // before the function returns false.
  bool written = write(fd, keyText.data(), keyText.size()) == ssize_t(keyText.size());
  close(fd);
  platform::wipeMemory(keyText.data(), keyText.size());
  auto set = peer.exec({"wg", "set", peerIf, "listen-port", "51821", "private-key", path, "peer",
                        base64Key(clientPublicKey), "allowed-ips", "10.100.0.2/32"});
  unlink(path);
  // Failing from here on does not stop the daemon already started; that is left to the owner of
  // *process, as in the fixture's destructor.
  if (!written || set.exitCode != 0) return false;
  return peer.ip({"addr", "add", "10.100.0.1/24", "dev", peerIf}).exitCode == 0 &&
         peer.ip({"link", "set", peerIf, "up"}).exitCode == 0;
}

WireGuardPeerFixture::WireGuardPeerFixture() : peerIf(testsupport::uniqueName("wgs")) {
  if (!client.ok() || !peer.ok()) return;
  const std::string clientVeth = testsupport::uniqueName("vc"), peerVeth = testsupport::uniqueName("vs");
  if (!testsupport::linkWithVeth(client, clientVeth, "10.99.0.1/24", peer, peerVeth, "10.99.0.2/24")) return;
  if (peer.ip({"addr", "add", "198.18.0.2/32", "dev", peerVeth}).exitCode != 0) return;
  // The gateway must already be reachable on a connected network, so this has to follow the veth
  // setup.
  if (client.ip({"route", "add", "default", "via", "10.99.0.2"}).exitCode != 0) return;
  ok_ = startWireGuardPeer(peer, peerIf, peerKeys, clientKeys.publicKey, &peerProcess_);
}

WireGuardPeerFixture::~WireGuardPeerFixture() {
  // The destructor body runs before any member is destroyed, so the daemon is stopped while the
  // peer namespace object still exists.
  if (peerProcess_) peerProcess_->stop();
}

WireGuardTunnelConfig WireGuardPeerFixture::clientConfig(const char* endpointIp,
                                                         std::initializer_list<const char*> allowed) const {
  WireGuardTunnelConfig c;
  c.driver.privateKey = clientKeys.privateKey;
  c.driver.peerPublicKey = peerKeys.publicKey;
  c.driver.endpoint.ipv4.sin_family = AF_INET;
  c.driver.endpoint.ipv4.sin_port = htons(51821);
  // The parse results are dereferenced without a check, so endpointIp and every entry of allowed
  // must be valid IPv4 text.
  auto endpoint = *parseIpv4Address(endpointIp);
  std::memcpy(&c.driver.endpoint.ipv4.sin_addr, endpoint.data(), 4);
  for (const char* a : allowed) c.driver.allowedIps.push_back(*parseIpv4Prefix(a));
  // Must lie within the allowed-ips given to the peer, which drops tunnel packets from any other
  // source address.
  c.clientAddress = *parseIpv4Prefix("10.100.0.2/32");
  c.serviceVirtualIp = *parseIpv4Address("10.100.0.1");
  c.endpointBypassIp = endpoint;
  c.mtu = 1280;
  return c;
}

std::string WireGuardPeerFixture::peerTransfer() const {
  return peer.exec({"wg", "show", peerIf, "transfer"}).output;
}

}  // namespace tunnelsvc::testing
