#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wireguard/wireguard_module.h"

namespace platform {

// The adapter library over `wireguard-go`: each created adapter is one
// foreground `wireguard-go` process, configured over its control socket.
// Loading looks for the program in `searchDirs` (absolute folders only) and
// fails with ENOENT when it is in none of them. Adapter log lines go to
// `adapterLog` while logging is switched on for that adapter; a program that
// ends or does not answer during an adapter's creation is described there too.
WireGuardModuleLoader makeWireGuardGoLoader(std::vector<std::string> searchDirs,
                                            std::function<void(std::string_view line)> adapterLog);

}  // namespace platform
