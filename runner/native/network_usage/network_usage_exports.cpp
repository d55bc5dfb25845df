/*
 * Holds the one set of counters for the process; the C exports and the network usage channel share
 * it, so a reset through either clears the history for both.
 */
#include "runner/native/network_usage/network_usage_exports.h"

namespace runner::usage {

NetworkUsageCounters& processNetworkUsage() {
  static NetworkUsageCounters counters(platform::makeNetlinkLayer());
  return counters;
}

}  // namespace runner::usage

extern "C" {

__attribute__((visibility("default"))) void GetNetworkUsage(std::uint64_t* received, std::uint64_t* sent) {
  runner::usage::processNetworkUsage().getNetworkUsage(received, sent);
}

__attribute__((visibility("default"))) void ResetNetworkHistory() {
  runner::usage::processNetworkUsage().resetNetworkHistory();
}

}
