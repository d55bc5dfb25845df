#pragma once

#include <string>
#include <vector>

namespace platform {

struct InterfaceDriver {
  std::string interfaceName;
  std::string driver;   // e.g. "virtio_net"
  std::string version;  // the driver's own version text, e.g. "1.0.0"
};

// The driver of every network interface of the current namespace that reports
// one (ETHTOOL_GDRVINFO), in interface index order.
std::vector<InterfaceDriver> listInterfaceDrivers();

}  // namespace platform
