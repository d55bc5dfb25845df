#pragma once

#include <string>
#include <vector>

namespace platform {

struct CapabilityRestriction {
  int err = 0;                        // errno of the failed call; 0 when all went through
  std::string failedCall;             // the call that failed, for the log line
  std::vector<std::string> removed;   // names of the capabilities taken away ("cap_sys_admin")
};

// Narrows the process to `keep` (capability numbers, e.g. CAP_NET_ADMIN) for
// the rest of its life: every other capability leaves the bounding set (when
// the process holds CAP_SETPCAP; without it the bounding set grants nothing and
// cannot change), the effective and permitted sets hold only the kept ones the
// process had, the inheritable and ambient sets are cleared, and no-new-privs
// is set so that no program it starts can gain more. Stops at the first
// failing call.
CapabilityRestriction restrictCapabilities(const std::vector<int>& keep);

// Name of a capability as libcap spells it ("cap_net_admin").
std::string capabilityName(int cap);

}  // namespace platform
