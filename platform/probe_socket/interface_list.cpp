/*
 * Folds the getifaddrs list, which has a separate entry for each address, into one record per
 * interface name with its IPv4 addresses as text.
 */
#include "platform/probe_socket/interface_list.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

std::optional<std::vector<InterfaceAddresses>> listInterfaceAddresses(std::string* error) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  std::vector<InterfaceAddresses> out;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const InterfaceAddresses& i) { return i.name == entry->ifa_name; });
    // Recorded before the address is looked at, so an interface with no usable IPv4 address still
    // appears, with an empty list.
    if (it == out.end()) {
      out.push_back({entry->ifa_name, ::if_nametoindex(entry->ifa_name), {}});
      it = out.end() - 1;
    }
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const std::uint32_t host = ntohl(in->sin_addr.s_addr);
    if ((host >> 16) == 0xA9FE) continue;  // 169.254.0.0/16
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    it->ipv4.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace platform
