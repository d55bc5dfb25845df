/*
 * Asks the kernel for each interface's driver name and version through the ethtool ioctl. Failing
 * to list the interfaces or to open the socket gives an empty list, the same as when no driver
 * answers.
 */
#include "platform/driver_info/interface_drivers.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace platform {

std::vector<InterfaceDriver> listInterfaceDrivers() {
  std::vector<InterfaceDriver> drivers;
  struct if_nameindex* names = ::if_nameindex();
  if (names == nullptr) {
    return drivers;
  }
  // Only a handle for the ioctl; nothing is sent through it.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    for (struct if_nameindex* it = names; it->if_index != 0 && it->if_name != nullptr; ++it) {
      ethtool_drvinfo info{};
      info.cmd = ETHTOOL_GDRVINFO;
      ifreq request{};
      // The zeroed request keeps its last byte as the terminator.
      std::strncpy(request.ifr_name, it->if_name, IFNAMSIZ - 1);
      request.ifr_data = reinterpret_cast<char*>(&info);
      if (::ioctl(fd, SIOCETHTOOL, &request) != 0) {
        continue;  // no driver information (loopback, some virtual links)
      }
      // Ending the fixed-size arrays here bounds the string copies below.
      info.driver[sizeof info.driver - 1] = '\0';
      info.version[sizeof info.version - 1] = '\0';
      drivers.push_back({it->if_name, info.driver, info.version});
    }
    ::close(fd);
  }
  ::if_freenameindex(names);
  return drivers;
}

}  // namespace platform
