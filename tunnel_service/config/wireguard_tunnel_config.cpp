/*
 * Builds a WireGuard tunnel configuration from request fields, brings it into canonical form,
 * checks it and translates it for the network configurator. Parsing checks the syntax of each
 * field and stores binary values; it calls neither normalize() nor validate(), so the caller has
 * to run both. The rules on whole values, such as the MTU range or a non-empty allowedIps, are in
 * validate(). The private key sits in a plain array inside the driver part, so moves and
 * destructors wipe it explicitly.
 */
#include "tunnel_service/config/wireguard_tunnel_config.h"

#include <algorithm>
#include <cstring>

#include "tunnel_service/config/base64.h"
#include "tunnel_service/config/comma_list.h"
#include "tunnel_service/config/decimal_field.h"
#include "tunnel_service/config/secret_memory.h"

namespace tunnelsvc {

// Clears the whole union, including padding and the larger IPv6 member, which initialising one
// member would not guarantee.
InetSocketAddress::InetSocketAddress() noexcept { std::memset(static_cast<void*>(this), 0, sizeof *this); }

WireGuardDriverConfig::WireGuardDriverConfig(WireGuardDriverConfig&& other) noexcept
    : privateKey(other.privateKey),
      peerPublicKey(other.peerPublicKey),
      endpoint(other.endpoint),
      allowedIps(std::move(other.allowedIps)),
      persistentKeepalive(other.persistentKeepalive) {
  // Moving a std::array merely copies it, so the key would otherwise remain in the source.
  other.wipePrivateKey();
}

WireGuardDriverConfig& WireGuardDriverConfig::operator=(WireGuardDriverConfig&& other) noexcept {
  // On self-assignment the wipe below would erase the key being kept.
  if (this != &other) {
    privateKey = other.privateKey;
    peerPublicKey = other.peerPublicKey;
    endpoint = other.endpoint;
    allowedIps = std::move(other.allowedIps);
    persistentKeepalive = other.persistentKeepalive;
    other.wipePrivateKey();
  }
  return *this;
}

WireGuardDriverConfig::~WireGuardDriverConfig() { wipePrivateKey(); }

void WireGuardDriverConfig::wipePrivateKey() noexcept { wipeBytes(privateKey.data(), privateKey.size()); }

// Runs before the destructor of driver, which wipes the same array again.
WireGuardTunnelConfig::~WireGuardTunnelConfig() { wipePrivateKey(); }

void WireGuardTunnelConfig::wipePrivateKey() noexcept { driver.wipePrivateKey(); }

namespace {

std::uint32_t maskFor(std::uint8_t prefixLength) {
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for /0. A length of 24
  // shifts by 8 and gives 0xFFFFFF00; lengths above 32 must not get here.
  return prefixLength == 0 ? 0u : ~std::uint32_t{0} << (32 - prefixLength);
}

void sortUnique(std::vector<Ipv4Address>& addresses) {
  std::sort(addresses.begin(), addresses.end(),
            [](const Ipv4Address& a, const Ipv4Address& b) { return ipv4ToHostOrder(a) < ipv4ToHostOrder(b); });
  // std::unique drops only neighbouring equals, so it depends on the sort above.
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
}

bool isZero(const Ipv4Address& address) { return ipv4ToHostOrder(address) == 0; }

template <std::size_t N>
bool allZero(const std::array<std::uint8_t, N>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool fail(std::string* error, const char* message) {
  if (error != nullptr) {
    *error = message;
  }
  return false;
}

// Appends to `out`; on failure, the addresses before the bad one stay in it.
bool parseAddressList(const std::string& text, std::vector<Ipv4Address>& out) {
  for (const std::string& piece : splitCommaList(text)) {
    const auto address = parseIpv4Address(piece);
    if (!address) {
      return false;
    }
    out.push_back(*address);
  }
  return true;
}

}  // namespace

void WireGuardTunnelConfig::normalize() {
  for (Ipv4Prefix& prefix : driver.allowedIps) {
    if (prefix.prefixLength < 32) {
      prefix.address = ipv4FromHostOrder(ipv4ToHostOrder(prefix.address) & maskFor(prefix.prefixLength));
    }
  }
  std::sort(driver.allowedIps.begin(), driver.allowedIps.end(), [](const Ipv4Prefix& a, const Ipv4Prefix& b) {
    const std::uint32_t x = ipv4ToHostOrder(a.address);
    const std::uint32_t y = ipv4ToHostOrder(b.address);
    return x != y ? x < y : a.prefixLength < b.prefixLength;
  });
  driver.allowedIps.erase(std::unique(driver.allowedIps.begin(), driver.allowedIps.end()), driver.allowedIps.end());
  sortUnique(dnsServers);
  sortUnique(managerIps);
}

bool WireGuardTunnelConfig::validate(std::string* error) const {
  if (allZero(driver.privateKey)) {
    return fail(error, "private key is all zero");
  }
  if (allZero(driver.peerPublicKey)) {
    return fail(error, "peer public key is all zero");
  }
  // The parser writes sin_family and this reads the overlapping family member, which works where
  // the family is the first field of sockaddr_in, as on Linux.
  if (driver.endpoint.family != AF_INET) {
    return fail(error, "endpoint is not IPv4");
  }
  if (driver.endpoint.ipv4.sin_port == 0) {
    return fail(error, "endpoint port is zero");
  }
  if (driver.allowedIps.empty()) {
    return fail(error, "allowedIps is empty");
  }
  for (const Ipv4Prefix& prefix : driver.allowedIps) {
    if (prefix.prefixLength > 32) {
      return fail(error, "allowedIps prefix length exceeds 32");
    }
  }
  if (isZero(clientAddress.address)) {
    return fail(error, "client address is zero");
  }
  // parseIpv4Prefix accepts "/0", so the interface address needs this extra test; for allowedIps a
  // /0 entry is valid.
  if (clientAddress.prefixLength == 0 || clientAddress.prefixLength > 32) {
    return fail(error, "client address prefix length out of range");
  }
  if (isZero(serviceVirtualIp)) {
    return fail(error, "service virtual ip is zero");
  }
  // Zero stands for automatic and skips the range; 1280 and 9000 themselves are allowed, negative
  // values are not.
  if (mtu != 0 && (mtu < 1280 || mtu > 9000)) {
    return fail(error, "mtu out of range");
  }
  if (isZero(endpointBypassIp)) {
    return fail(error, "endpoint bypass ip is zero");
  }
  return true;
}

// Stops at the first bad field and leaves the earlier ones filled in, including the private key,
// which then stays until `config` is wiped or destroyed. Lists are appended to, so reusing a
// filled `config` would mix old and new entries.
bool parseWireGuardTunnelConfig(const ConfigFieldReader& fields, WireGuardTunnelConfig* config, std::string* error) {
  if (config == nullptr) {
    return false;
  }
  WireGuardDriverConfig& driver = config->driver;

  const std::span<const std::uint8_t> blob = fields.blob();
  if (blob.size() != driver.privateKey.size()) {
    return fail(error, "private key blob must be exactly 32 bytes");
  }
  std::copy(blob.begin(), blob.end(), driver.privateKey.begin());

  {
    const std::string peer = fields.text("peerPublicKey");
    SecretBytes decoded;
    // The size test must precede the copy below, which writes as many bytes as were decoded into a
    // 32-byte array.
    if (peer.empty() || !decodeBase64(peer, decoded) || decoded.size() != driver.peerPublicKey.size()) {
      return fail(error, "peer public key is not 32 bytes of base64");
    }
    std::copy(decoded.begin(), decoded.end(), driver.peerPublicKey.begin());
  }

  const auto endpointIp = parseIpv4Address(fields.text("endpointIp"));
  if (!endpointIp) {
    return fail(error, "endpointIp is not a valid IPv4 address");
  }

  const auto port = readLeadingDecimal(fields.text("endpointPort"));
  // Checked before narrowing, since 65537 would become port 1. Text after the digits is ignored,
  // so "51820x" reads as 51820.
  if (!port || *port < 1 || *port > 65535) {
    return fail(error, "endpointPort out of range");
  }
  driver.endpoint = InetSocketAddress();
  driver.endpoint.ipv4.sin_family = AF_INET;
  driver.endpoint.ipv4.sin_port = htons(static_cast<std::uint16_t>(*port));
  // The parsed bytes are already in network order, so unlike the port they need no swapping.
  std::memcpy(&driver.endpoint.ipv4.sin_addr, endpointIp->data(), endpointIp->size());
  // Keeps the bypass address equal to the endpoint; it has no field of its own in the request.
  config->endpointBypassIp = *endpointIp;

  for (const std::string& piece : splitCommaList(fields.text("allowedIps"))) {
    const auto prefix = parseIpv4Prefix(piece);
    if (!prefix) {
      return fail(error, "allowedIps contains an invalid prefix");
    }
    driver.allowedIps.push_back(*prefix);
  }

  const auto clientAddress = parseIpv4Prefix(fields.text("clientAddress"));
  if (!clientAddress) {
    return fail(error, "clientAddress is not a valid CIDR");
  }
  config->clientAddress = *clientAddress;

  const auto serviceVirtualIp = parseIpv4Address(fields.text("serviceVirtualIp"));
  if (!serviceVirtualIp) {
    return fail(error, "serviceVirtualIp is not a valid IPv4 address");
  }
  config->serviceVirtualIp = *serviceVirtualIp;

  if (!parseAddressList(fields.text("dnsServers"), config->dnsServers)) {
    return fail(error, "dnsServers contains an invalid address");
  }
  if (!parseAddressList(fields.text("managerIps"), config->managerIps)) {
    return fail(error, "managerIps contains an invalid address");
  }

  // No range check here; validate() judges the stored 32-bit value.
  config->mtu = static_cast<std::int32_t>(static_cast<std::uint32_t>(fields.integer("mtu", 0)));
  config->tableOff = fields.integer("tableOff", 0) != 0;
  std::int64_t keepalive = fields.integer("persistentKeepalive", 15);
  // Without the clamp, -1 would narrow to 65535 seconds; as 0 it switches keepalive off.
  if (keepalive < 0) {
    keepalive = 0;
  }
  driver.persistentKeepalive = static_cast<std::uint16_t>(keepalive);
  return true;
}

bool parseWireGuardTunnelConfig(const Message& request, WireGuardTunnelConfig* config, std::string* error) {
  return parseWireGuardTunnelConfig(MessageFieldReader(request), config, error);
}

NetworkSettings makeWireGuardNetworkSettings(const WireGuardTunnelConfig& config) {
  NetworkSettings settings;
  settings.clientIp = formatIpv4Address(config.clientAddress.address);
  settings.prefixLength = config.clientAddress.prefixLength;
  settings.serviceIp = formatIpv4Address(config.serviceVirtualIp);
  // Passed on unchanged, so 0 stays automatic; the SSH path puts in 1280 instead.
  settings.mtu = config.mtu;
  settings.routesEnabled = !config.tableOff;
  // Routes are listed even when tableOff is set; routesEnabled alone tells the configurator to
  // leave them out.
  for (const Ipv4Prefix& prefix : config.driver.allowedIps) {
    settings.routes.push_back({formatIpv4Address(prefix.address), prefix.prefixLength});
  }
  for (const Ipv4Address& server : config.dnsServers) {
    settings.dnsServers.push_back(formatIpv4Address(server));
  }
  return settings;
}

}  // namespace tunnelsvc
