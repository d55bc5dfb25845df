/*
 * Turns the fields and key blob of an SSH tunnel request into an OnlineTunnelConfig, then derives
 * the session parameters and the network settings from it. Parsing only copies the texts;
 * splitting the endpoint, lists and prefixes waits for the two make functions, which do not depend
 * on each other. No errors are reported: an unusable port, prefix length or MTU is replaced by a
 * default, while host and address texts pass on unchecked.
 */
#include "tunnel_service/config/online_tunnel_config.h"

#include "tunnel_service/config/comma_list.h"
#include "tunnel_service/config/decimal_field.h"

namespace tunnelsvc {

namespace {

constexpr std::uint16_t kDefaultSshPort = 22;
constexpr std::int32_t kDefaultMtu = 1280;

std::uint16_t readPort(std::string_view text) {
  const auto value = readLeadingDecimal(text);
  // The range is tested on the 64-bit value, before narrowing: "70000" gives 22 instead of
  // wrapping to 4464.
  if (!value || *value < 1 || *value > 65535) {
    return kDefaultSshPort;
  }
  return static_cast<std::uint16_t>(*value);
}

// "[v6]:port" and "[v6]" give the bracketed address; a text with more than one
// ":" is a bare IPv6 address with the default port; otherwise "host[:port]".
void splitEndpoint(std::string_view endpoint, std::string& host, std::uint16_t& port) {
  port = kDefaultSshPort;
  if (!endpoint.empty() && endpoint.front() == '[') {
    const std::size_t close = endpoint.find(']');
    // Without a closing bracket the text falls through to the colon rules below.
    if (close != std::string_view::npos) {
      host = endpoint.substr(1, close - 1);
      const std::string_view rest = endpoint.substr(close + 1);
      if (!rest.empty() && rest.front() == ':') {
        port = readPort(rest.substr(1));
      }
      return;
    }
  }
  const std::size_t colon = endpoint.find(':');
  // "example:2222" has one colon and is split; "fe80::1" has two and stays whole.
  if (colon == std::string_view::npos || endpoint.find(':', colon + 1) != std::string_view::npos) {
    host = endpoint;
    return;
  }
  host = endpoint.substr(0, colon);
  port = readPort(endpoint.substr(colon + 1));
}

}  // namespace

OnlineTunnelConfig parseOnlineTunnelConfig(const ConfigFieldReader& fields) {
  OnlineTunnelConfig config;
  config.provider = fields.text("provider");
  config.endpoint = fields.text("endpoint");
  config.hostKey = fields.text("hostKey");
  config.managerIps = fields.text("managerIps");
  config.clientVirtualIp = fields.text("clientVirtualIp");
  config.serviceVirtualIp = fields.text("serviceVirtualIp");
  config.proxyCidrs = fields.text("proxyCidrs");
  config.dnsServers = fields.text("dnsServers");
  // Keeps the low 32 bits; a negative value stays negative here and becomes the default in
  // makeNetworkSettings.
  config.mtu = static_cast<std::int32_t>(static_cast<std::uint32_t>(fields.integer("mtu", 0)));
  const std::span<const std::uint8_t> blob = fields.blob();
  config.privateKey.assign(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
  return config;
}

OnlineTunnelConfig parseOnlineTunnelConfig(const Message& request) {
  return parseOnlineTunnelConfig(MessageFieldReader(request));
}

SshSessionConfig makeSshSessionConfig(const OnlineTunnelConfig& config) {
  SshSessionConfig session;
  session.user = "yarv-client";
  session.hostKey = config.hostKey;
  session.privateKey = config.privateKey;
  session.managerIps = splitCommaList(config.managerIps);
  splitEndpoint(config.endpoint, session.host, session.port);
  return session;
}

NetworkSettings makeNetworkSettings(const OnlineTunnelConfig& config) {
  NetworkSettings settings;
  settings.clientIp = config.clientVirtualIp;
  settings.serviceIp = config.serviceVirtualIp;
  settings.prefixLength = 32;
  settings.routesEnabled = true;
  settings.dnsServers = splitCommaList(config.dnsServers);
  // Zero never reaches the configurator on this path, so its automatic MTU is not used.
  settings.mtu = config.mtu >= 1 ? config.mtu : kDefaultMtu;
  for (const std::string& piece : splitCommaList(config.proxyCidrs)) {
    const std::size_t slash = piece.find('/');
    if (slash == std::string::npos) {
      settings.routes.push_back({piece, 32});
      continue;
    }
    const auto length = readLeadingDecimal(std::string_view(piece).substr(slash + 1));
    // "/33" and "/x" both fall back to 32, which narrows the route to a single host instead of
    // widening it.
    const bool usable = length && *length >= 0 && *length <= 32;
    settings.routes.push_back({piece.substr(0, slash), static_cast<std::uint8_t>(usable ? *length : 32)});
  }
  return settings;
}

}  // namespace tunnelsvc
