#pragma once

#include <string>

namespace platform {

// Per-interface settings under /proc/sys/net of the calling thread's namespace.
// `path` is relative to /proc/sys/net, for example "ipv6/conf/eth0/mtu".
// Both return 0 or a positive errno value.
int readSysctl(const std::string& path, std::string* value);
int writeSysctl(const std::string& path, const std::string& value);

// True for a name the kernel could have given a link (no path separators).
bool isSafeLinkName(const std::string& name);

}  // namespace platform
