// The counters under plain C names, exported from the orbelan program (link the
// object library runner_network_usage_exports into it, with ENABLE_EXPORTS on).
#pragma once

#include <cstdint>

#include "runner/native/network_usage/network_usage_counters.h"

extern "C" {
void GetNetworkUsage(std::uint64_t* received, std::uint64_t* sent);
void ResetNetworkHistory();
}

namespace runner::usage {
// The process-wide counters behind the exports, over rtnetlink.
NetworkUsageCounters& processNetworkUsage();
}  // namespace runner::usage
