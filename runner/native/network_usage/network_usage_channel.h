// The "network_usage" channel: getNetworkUsage answers [received, sent] ([0, 0] when
// the links cannot be read), resetNetworkHistory answers null.
#pragma once

#include "runner/native/network_usage/network_usage_counters.h"
#include "ui_engine/channels/binary_messenger.h"

namespace runner::usage {

inline constexpr const char* kNetworkUsageChannel = "network_usage";

// `counters` must outlive the registration (the runner passes processNetworkUsage()).
void registerNetworkUsageChannel(uiengine::BinaryMessenger& messenger, NetworkUsageCounters& counters);

}  // namespace runner::usage
