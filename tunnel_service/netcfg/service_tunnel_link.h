#pragma once

#include <string_view>

#include "platform/netlink/net_layer.h"

namespace tunnelsvc {

// Every TUN device the service creates carries a name with this prefix.
inline constexpr std::string_view kServiceTunnelNamePrefix = "orb";

// True for a link the service itself created (a TUN device named with the prefix).
// Only such links may lose a stale copy of the client address; a user's adapter never does.
bool isServiceTunnelLink(const platform::LinkInfo& link);

}  // namespace tunnelsvc
