#pragma once

#include <optional>
#include <string>

#include "platform/netlink/net_layer.h"

namespace tunnelsvc {

// inet_pton(AF_INET): the dotted four-part decimal form only.
std::optional<platform::Ipv4Bytes> parseDottedIpv4(const std::string& text);
// inet_ntop(AF_INET); "?" when it cannot be formatted.
std::string dottedIpv4(const platform::Ipv4Bytes& address);
// True when `address` lies inside `network`/`prefixLength`.
bool ipv4InPrefix(const platform::Ipv4Bytes& address, const platform::Ipv4Bytes& network, unsigned prefixLength);

}  // namespace tunnelsvc
