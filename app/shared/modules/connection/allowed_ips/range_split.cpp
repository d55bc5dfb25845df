#include "app/shared/modules/connection/allowed_ips/range_split.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <unordered_set>

namespace connection {

namespace {

// Excludes indexed for the two questions asked of every queued range: is it
// inside an excluded network, and does it hold any exclude at all.
class ExcludeIndex {
 public:
  ExcludeIndex(const std::vector<IPNetwork>& networks, const std::vector<IPAddress>& addresses) {
    for (const auto& n : networks) {
      byPrefix_[n.prefix].insert(n.first());
      starts_.push_back(n.first());
    }
    for (auto a : addresses) starts_.push_back(a.value);
    std::sort(starts_.begin(), starts_.end());
  }

  bool insideExcludedNetwork(const IPNetwork& n) const {
    for (int p = 0; p <= n.prefix; ++p) {
      const auto& set = byPrefix_[p];
      if (!set.empty() && set.count(n.address.value & IPNetwork{{}, p}.mask()) != 0) return true;
    }
    return false;
  }

  // Any excluded network or address that starts within `n`; CIDR blocks either
  // nest or are disjoint, so once `n` is not inside one, such a start means `n` holds it.
  bool holdsExclude(const IPNetwork& n) const {
    auto it = std::lower_bound(starts_.begin(), starts_.end(), n.first());
    return it != starts_.end() && *it <= n.last();
  }

 private:
  std::array<std::unordered_set<uint32_t>, 33> byPrefix_;
  std::vector<uint32_t> starts_;
};

// Disjoint result ranges keyed by first address.
class ResultSet {
 public:
  void add(const IPNetwork& n) {
    auto after = ranges_.upper_bound(n.first());
    if (after != ranges_.begin()) {
      auto before = std::prev(after);
      if (before->second.last() >= n.last()) return;  // already covered
    }
    auto end = ranges_.upper_bound(n.last());
    ranges_.erase(ranges_.lower_bound(n.first()), end);
    ranges_.emplace(n.first(), n);
  }

  std::vector<IPNetwork> sorted() const {
    std::vector<IPNetwork> out;
    out.reserve(ranges_.size());
    for (const auto& [first, n] : ranges_) out.push_back(n);
    return out;
  }

 private:
  std::map<uint32_t, IPNetwork> ranges_;
};

}  // namespace

std::vector<IPNetwork> splitAroundExcludes(const std::vector<IPNetwork>& includes,
                                           const std::vector<IPNetwork>& excludeNetworks,
                                           const std::vector<IPAddress>& excludeAddresses) {
  const ExcludeIndex excludes(excludeNetworks, excludeAddresses);
  std::deque<IPNetwork> queue;
  for (const auto& n : includes) queue.push_back(n.aligned());
  ResultSet result;
  while (!queue.empty()) {
    const IPNetwork n = queue.front();
    queue.pop_front();
    // Every piece of a range inside an excluded network would be dropped in the end.
    if (excludes.insideExcludedNetwork(n)) continue;
    if (!excludes.holdsExclude(n)) {
      result.add(n);
      continue;
    }
    if (n.prefix == 32) continue;
    const int half = n.prefix + 1;
    queue.push_back({n.address, half});
    queue.push_back({IPAddress{n.address.value + (uint32_t{1} << (31 - n.prefix))}, half});
  }
  return result.sorted();
}

}  // namespace connection
