// The machine's network interfaces with their IPv4 addresses, loopback and
// link-local addresses left out, in the order the system lists them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct InterfaceAddresses {
  std::string name;
  unsigned index = 0;
  std::vector<std::string> ipv4;  // dotted decimal
};

// Nothing (and `*error` set) when the listing fails.
std::optional<std::vector<InterfaceAddresses>> listInterfaceAddresses(std::string* error);

}  // namespace platform
