/*
 * Names link kinds and works out a Linux link's kind from its sysfs folder, looking at the device
 * type and marker files first and at the hardware type number last, since different kinds of link
 * share the Ethernet number. A file that cannot be read counts as empty, so a missing folder ends
 * as other.
 */
#include "platform/connectivity/link_kind.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

const char* linkKindName(LinkKind kind) {
  switch (kind) {
    case LinkKind::bluetooth: return "bluetooth";
    case LinkKind::wifi: return "wifi";
    case LinkKind::ethernet: return "ethernet";
    case LinkKind::mobile: return "mobile";
    case LinkKind::vpn: return "vpn";
    case LinkKind::satellite: return "satellite";
    case LinkKind::other: return "other";
    case LinkKind::none: return "none";
  }
  return "other";
}

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string devType(const std::filesystem::path& dir) {
  std::istringstream uevent(readFile(dir / "uevent"));
  // The prefix is 8 characters long, so "DEVTYPE=wlan" gives "wlan".
  for (std::string line; std::getline(uevent, line);)
    if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
  return {};
}

}  // namespace

LinkKind classifyLink(const std::string& sysfsNet, const std::string& name) {
  // Names come from the kernel's link list; a path separator would leave the folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return LinkKind::other;
  const std::filesystem::path dir = std::filesystem::path(sysfsNet) / name;
  std::error_code ec;
  const std::string type = devType(dir);
  // Has to come before the Ethernet test, as Wi-Fi links carry type 1 too. With ec, a failed
  // lookup counts as not there instead of throwing.
  if (type == "wlan" || std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec))
    return LinkKind::wifi;
  if (type == "wwan") return LinkKind::mobile;
  if (type == "bluetooth") return LinkKind::bluetooth;
  // Tap links also have type 1, so tun_flags is looked at before the number.
  if (type == "wireguard" || type == "ppp" || std::filesystem::exists(dir / "tun_flags", ec)) return LinkKind::vpn;
  const std::string arpType = readFile(dir / "type");
  // -1 matches none of the numbers below, so an unreadable type gives other.
  const int arp = arpType.empty() ? -1 : std::atoi(arpType.c_str());
  if (arp == 512) return LinkKind::vpn;  // ARPHRD_PPP
  if (arp == 65534) return LinkKind::vpn;  // ARPHRD_NONE: tun-style links
  if (arp == 1) return LinkKind::ethernet;  // ARPHRD_ETHER, veth included
  return LinkKind::other;
}

}  // namespace platform
