#pragma once

#include <cstdint>

namespace tunnelsvc {

// Identifies a network interface between the engines, the network configurator and
// the path monitor: the kernel's interface index of the link.
using InterfaceIndex = std::uint32_t;

}  // namespace tunnelsvc
