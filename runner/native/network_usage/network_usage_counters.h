// Bytes through the tunnel links: WireGuard links and the tunnel service's adapter.
// The kernel's counters are 64-bit, so nothing wraps. Each link is counted under its
// index, which the kernel does not hand out again: a re-created link is a new entry,
// and a link that went away keeps its count, so the sums never go backwards while
// the history lasts. A counter that goes down under the same index is added to what
// was counted before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/netlink/net_layer.h"

namespace runner::usage {

// The tunnel service's adapter, a TUN under either engine.
inline constexpr const char* kTunnelAdapterName = "orbelan_client";

bool isTunnelLink(const platform::LinkStatistics& link);

class NetworkUsageCounters {
 public:
  // The table of each call goes to `table` (standard output in the runner).
  explicit NetworkUsageCounters(std::shared_ptr<platform::NetLayer> net, std::FILE* table = stdout)
      : net_(std::move(net)), table_(table) {}

  // Writes the sums over the tunnel links; leaves both untouched when the links
  // cannot be listed. One lock covers the whole call, so any thread may call.
  void getNetworkUsage(std::uint64_t* received, std::uint64_t* sent);
  // Forgets the history: the next call starts from the links' current counts.
  void resetNetworkHistory();

 private:
  struct Counter {
    std::uint64_t lastRaw = 0;
    std::uint64_t carried = 0;  // counted before the link was re-created
  };
  std::uint64_t widen(std::map<unsigned, Counter>& history, const platform::LinkStatistics& link, std::uint64_t raw,
                      const char* direction);
  static std::uint64_t total(const std::map<unsigned, Counter>& history);

  std::shared_ptr<platform::NetLayer> net_;
  std::FILE* table_;
  std::mutex lock_;
  // Keyed by link index; links that went away stay.
  std::map<unsigned, Counter> receivedHistory_;
  std::map<unsigned, Counter> sentHistory_;
};

}  // namespace runner::usage
