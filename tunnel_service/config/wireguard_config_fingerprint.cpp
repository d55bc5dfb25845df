/*
 * Condenses a WireGuard configuration into three independent hashes and grades the difference
 * between two of them. Each hash starts from a fresh state and takes its fields in a fixed order,
 * so changing that order changes the result. List order counts too: normalize() has to run first
 * if reordered but equal lists are to match.
 */
#include "tunnel_service/config/wireguard_config_fingerprint.h"

#include <cstring>

namespace tunnelsvc {

namespace {

class Fnv1a {
 public:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      // XOR comes before the multiplication, as FNV-1a requires; the product wraps modulo 2^64.
      value_ ^= p[i];
      value_ *= 1099511628211ull;
    }
  }
  template <class Unsigned>
  void littleEndian(Unsigned number) {
    // Shifting out the lowest byte first makes the hash independent of the machine's byte order.
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
      const auto byte = static_cast<std::uint8_t>(number >> (8 * i));
      bytes(&byte, 1);
    }
  }
  void count(std::size_t n) { littleEndian(static_cast<std::uint64_t>(n)); }
  void address(const Ipv4Address& a) { bytes(a.data(), a.size()); }
  void prefixes(const std::vector<Ipv4Prefix>& list) {
    // The leading count marks where a list ends, since dnsServers and allowedIps are hashed back
    // to back.
    count(list.size());
    for (const Ipv4Prefix& p : list) {
      address(p.address);
      bytes(&p.prefixLength, 1);
    }
  }
  void addresses(const std::vector<Ipv4Address>& list) {
    count(list.size());
    for (const Ipv4Address& a : list) {
      address(a);
    }
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 14695981039346656037ull;
};

}  // namespace

WireGuardConfigFingerprint::WireGuardConfigFingerprint(const WireGuardTunnelConfig& config) {
  const WireGuardDriverConfig& driver = config.driver;
  {
    Fnv1a h;
    h.bytes(driver.privateKey.data(), driver.privateKey.size());
    h.bytes(driver.peerPublicKey.data(), driver.peerPublicKey.size());
    // Address and port exactly as stored, in network order.
    h.bytes(&driver.endpoint.ipv4.sin_addr, 4);
    h.bytes(&driver.endpoint.ipv4.sin_port, 2);
    h.littleEndian(driver.persistentKeepalive);
    h.prefixes(driver.allowedIps);
    driverHash = h.value();
  }
  {
    Fnv1a h;
    h.address(config.clientAddress.address);
    h.bytes(&config.clientAddress.prefixLength, 1);
    h.address(config.serviceVirtualIp);
    h.littleEndian(static_cast<std::uint32_t>(config.mtu));
    const std::uint8_t tableOff = config.tableOff ? 1 : 0;
    h.bytes(&tableOff, 1);
    h.addresses(config.dnsServers);
    // Also part of the driver hash, so a changed allowedIps list alters both and compare() returns
    // 2.
    h.prefixes(driver.allowedIps);
    networkHash = h.value();
  }
  {
    Fnv1a h;
    h.address(config.endpointBypassIp);
    h.addresses(config.managerIps);
    bypassHash = h.value();
  }
}

int WireGuardConfigFingerprint::compare(const WireGuardConfigFingerprint& other) const {
  // A network difference outranks the others. A new endpoint address alone changes only the driver
  // and bypass hashes and gives 1; so does a change in managerIps alone.
  if (driverHash == other.driverHash && networkHash == other.networkHash) {
    return bypassHash == other.bypassHash ? 0 : 1;
  }
  return networkHash == other.networkHash ? 1 : 2;
}

}  // namespace tunnelsvc
