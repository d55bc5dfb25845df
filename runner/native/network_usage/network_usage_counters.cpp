/*
 * Turns the raw per-link byte counters into running sums for the tunnel links, one for each
 * direction. A query lists the links, skips those that are not tunnels, feeds the rest through
 * widen and then sums the stored histories rather than the listing. Both histories are shared
 * state, touched only under the lock.
 */
#include "runner/native/network_usage/network_usage_counters.h"

#include <vector>

namespace runner::usage {

namespace {
constexpr double kGiB = 1073741824.0;
}

bool isTunnelLink(const platform::LinkStatistics& link) {
  return link.kind == "wireguard" || link.name == kTunnelAdapterName;
}

std::uint64_t NetworkUsageCounters::widen(std::map<unsigned, Counter>& history, const platform::LinkStatistics& link,
                                          std::uint64_t raw, const char* direction) {
  auto [it, fresh] = history.try_emplace(link.index);
  Counter& counter = it->second;
  // A drop under a known index means counting restarted, so the old reading is banked first. With
  // lastRaw 500 and a new raw of 120, carried becomes 500 and the result is 620; a later raw of
  // 200 gives 700.
  if (!fresh && raw < counter.lastRaw) {
    std::fprintf(stderr, "Network usage: %s counter of %s (%u) went from %llu to %llu; the link was re-created\n",
                 direction, link.name.c_str(), link.index, static_cast<unsigned long long>(counter.lastRaw),
                 static_cast<unsigned long long>(raw));
    counter.carried += counter.lastRaw;
  }
  counter.lastRaw = raw;
  return counter.carried + raw;
}

std::uint64_t NetworkUsageCounters::total(const std::map<unsigned, Counter>& history) {
  std::uint64_t sum = 0;
  for (const auto& [index, counter] : history) sum += counter.carried + counter.lastRaw;
  return sum;
}

void NetworkUsageCounters::getNetworkUsage(std::uint64_t* received, std::uint64_t* sent) {
  std::lock_guard guard(lock_);
  std::vector<platform::LinkStatistics> links;
  // A failed listing returns before any history or output changes.
  if (net_->listLinkStatistics(&links) != 0) return;
  for (const platform::LinkStatistics& link : links) {
    if (!isTunnelLink(link)) continue;
    std::uint64_t rx = widen(receivedHistory_, link, link.receivedBytes, "received");
    std::uint64_t tx = widen(sentHistory_, link, link.sentBytes, "sent");
    std::fprintf(table_, "%-6u\t%-20s\t%-8.2f\t%-8.2f\n", link.index, link.name.c_str(), double(rx) / kGiB,
                 double(tx) / kGiB);
  }
  // Links that went away still count: the tunnel's bytes do not vanish with its adapter.
  *received = total(receivedHistory_);
  *sent = total(sentHistory_);
  std::fprintf(table_, "Total Received: %.2f GB\n", double(*received) / kGiB);
  std::fprintf(table_, "Total Sent:     %.2f GB", double(*sent) / kGiB);
  std::fflush(table_);
}

void NetworkUsageCounters::resetNetworkHistory() {
  std::lock_guard guard(lock_);
  receivedHistory_.clear();
  sentHistory_.clear();
}

}  // namespace runner::usage
