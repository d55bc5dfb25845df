// Kinds of network link as the connectivity service reports them, and how a
// Linux link's kind is read from sysfs.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class LinkKind { bluetooth, wifi, ethernet, mobile, vpn, satellite, other, none };

const char* linkKindName(LinkKind kind);

// The kind of link `name` from the sysfs net folder `sysfsNet` (normally
// /sys/class/net): wireless -> wifi, wwan -> mobile, bluetooth -> bluetooth,
// tun/wireguard/ppp -> vpn, other Ethernet-type links -> ethernet, else other.
LinkKind classifyLink(const std::string& sysfsNet, const std::string& name);

}  // namespace platform
