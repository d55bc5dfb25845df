/*
 * Checks the text values of a tunnel configuration and turns them into the arguments of one
 * WireGuard apply call. buildWireGuardApplyArgs tests the endpoint, the private key, the allowed
 * addresses and then the client address and service key, and stops at the first failure, so its
 * result holds either arguments or an error text. Once the key has been decoded, the local buffer
 * is zeroed before each return that follows.
 */
#include "app/yarv/vpn/wireguard_apply_args.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace yarv {

namespace {

std::optional<int64_t> positivePort(const std::string& text) {
  // Checking length and digits first means stoll cannot throw, as five digits are at most 99999.
  // "00080" gives 80, while "+80", "0" and "65536" give none.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int64_t port = std::stoll(text);
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::vector<std::string> trimmedItems(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    const std::string t = QString::fromStdString(item).trimmed().toStdString();
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

}  // namespace

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  for (const QString& part : QString::fromStdString(text).split(',')) {
    const QString item = part.trimmed();
    if (!item.isEmpty()) out.push_back(item.toStdString());
  }
  return out;
}

EndpointSplit splitEndpoint(const std::string& endpoint) {
  EndpointSplit out;
  std::string host;
  std::string port;
  if (!endpoint.empty() && endpoint.front() == '[') {
    // For "[::1]:80" the closing pair is found at 4, so the host is the 3 characters from 1,
    // "::1", and the port text starts at 6. A position below 2 means empty brackets.
    const auto close = endpoint.find("]:");
    if (close == std::string::npos || close < 2) {
      out.error = "endpoint without port: " + endpoint;
      return out;
    }
    host = endpoint.substr(1, close - 1);
    port = endpoint.substr(close + 2);
  } else {
    const auto colon = endpoint.rfind(':');
    // The first and last colon must be the same one; otherwise the end of a bare IPv6 address such
    // as "::1" would be taken for a port.
    if (colon == std::string::npos || colon == 0 || endpoint.find(':') != colon) {
      out.error = "endpoint without port: " + endpoint;
      return out;
    }
    host = endpoint.substr(0, colon);
    port = endpoint.substr(colon + 1);
  }
  const auto parsed = positivePort(port);
  if (!parsed) {
    out.error = "endpoint port invalid: " + endpoint;
    return out;
  }
  // Filled in after both parts have passed, so a failed split leaves the host empty and the port
  // 0.
  out.host = host;
  out.port = *parsed;
  return out;
}

WireGuardApplyBuild buildWireGuardApplyArgs(const WireGuardApplyInputs& in) {
  WireGuardApplyBuild out;
  EndpointSplit endpoint = splitEndpoint(in.endpoint);
  if (!endpoint.error.empty()) {
    out.error = endpoint.error;
    return out;
  }
  QByteArray encoded = QByteArray::fromStdString(in.privateKeyBase64);
  // Qt's default is to skip invalid characters, which could make a wrong key out of damaged text;
  // with this option such text is refused.
  auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
  encoded.fill('\0');
  if (!decoded) {
    out.error = "client private key is not valid base64 keySource=" + in.keySource;
    return out;
  }
  QByteArray key = std::move(decoded.decoded);
  // A WireGuard private key is exactly 32 bytes, and valid base64 alone does not ensure that
  // length.
  if (key.size() != 32) {
    key.fill('\0');
    out.error = "client private key is not 32 bytes keySource=" + in.keySource;
    return out;
  }
  std::vector<std::string> allowed = splitList(in.allowedIps);
  if (allowed.empty()) {
    key.fill('\0');
    out.error = "actualAllowedIPs is empty";
    return out;
  }
  if (in.clientVirtualIp.empty() || in.servicePublicKey.empty()) {
    key.fill('\0');
    out.error = "clientVirtualIP or servicePubKey missing";
    return out;
  }
  WireGuardApplyArguments a;
  // The bytes are copied into the arguments, so wiping the local buffer next leaves them intact.
  a.privateKey.assign(key.begin(), key.end());
  key.fill('\0');
  a.peerPublicKey = in.servicePublicKey;
  a.endpointIp = endpoint.host;
  a.endpointPort = endpoint.port;
  // The prefix length is added here, so the input must be a plain address without one.
  a.clientAddress = in.clientVirtualIp + "/16";
  a.allowedIps = std::move(allowed);
  a.serviceVirtualIp = in.serviceVirtualIp;
  // Blank entries are dropped, and an empty list is accepted here, unlike an empty list of allowed
  // addresses.
  a.dnsServers = trimmedItems(in.dnsServers);
  a.managerIps = in.managerIps;
  a.mtu = kTunnelMtu;
  out.arguments = std::move(a);
  return out;
}

}  // namespace yarv
