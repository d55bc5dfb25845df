// The fast splitter against a literal queue-and-scan version of the algorithm
// (same output, order included) and against brute-force address sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>

#include "app/shared/modules/connection/allowed_ips/range_split.h"

namespace connection {
namespace {

// Step by step: FIFO queue, conflicts found by scanning every exclude, the result
// scanned for containment, halves down to /32, then a stable sort by address.
std::vector<IPNetwork> literalSplit(const std::vector<IPNetwork>& includes, const std::vector<IPNetwork>& nets,
                                    const std::vector<IPAddress>& addrs) {
  // Starting with the includes in their given order matters: later tests for containment depend on
  // which range was accepted first.
  std::deque<IPNetwork> queue(includes.begin(), includes.end());
  std::vector<IPNetwork> result;
  while (!queue.empty()) {
    const IPNetwork n = queue.front();
    queue.pop_front();
    bool conflict = false;
    for (const auto& e : nets) conflict = conflict || n.overlaps(e);
    for (const auto& a : addrs) conflict = conflict || n.contains(a);
    if (conflict) {
      // A conflicting /32 has no halves, so it vanishes from the output. Leaving the loop here
      // also keeps the shift below valid, since 31 - 32 would be a negative count.
      if (n.prefix == 32) continue;
      queue.push_back({n.address, n.prefix + 1});
      queue.push_back({IPAddress{n.address.value + (uint32_t{1} << (31 - n.prefix))}, n.prefix + 1});
      continue;
    }
    // An equal or larger range already accepted wins, so duplicate includes leave one entry.
    if (std::any_of(result.begin(), result.end(), [&](const IPNetwork& r) { return r.contains(n); })) continue;
    // Smaller ranges accepted earlier give way to this one, which keeps the result free of
    // overlaps.
    std::erase_if(result, [&](const IPNetwork& r) { return n.contains(r); });
    result.push_back(n);
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const IPNetwork& a, const IPNetwork& b) { return a.address.value < b.address.value; });
  return result;
}

std::set<uint32_t> addresses(const std::vector<IPNetwork>& ns) {
  std::set<uint32_t> out;
  for (const auto& n : ns)
    for (uint64_t a = n.first(); a <= n.last(); ++a) out.insert(static_cast<uint32_t>(a));
  return out;
}

TEST(RangeSplitDifferential, RandomAlignedRangesInsideASlash20) {
  // A fixed seed replays the same rounds, so a reported round number can be found again.
  std::mt19937 random(20261216);
  const uint32_t base = (10u << 24) | (7u << 16);  // 10.7.0.0/20
  auto randomNetwork = [&](int minPrefix) {
    const int prefix = std::uniform_int_distribution<int>(minPrefix, 32)(random);
    const uint32_t offset = std::uniform_int_distribution<uint32_t>(0, 4095)(random);
    return IPNetwork{IPAddress{base + offset}, prefix}.aligned();
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<IPNetwork> includes, nets;
    std::vector<IPAddress> addrs;
    const int nIncludes = std::uniform_int_distribution<int>(1, 6)(random);
    for (int i = 0; i < nIncludes; ++i) includes.push_back(randomNetwork(20));
    const int nNets = std::uniform_int_distribution<int>(0, 3)(random);
    // Excludes start at /21, so a single one covers at most half of the /20.
    for (int i = 0; i < nNets; ++i) nets.push_back(randomNetwork(21));
    const int nAddrs = std::uniform_int_distribution<int>(0, 4)(random);
    for (int i = 0; i < nAddrs; ++i) addrs.push_back(randomNetwork(32).address);

    const auto fast = splitAroundExcludes(includes, nets, addrs);
    ASSERT_EQ(fast, literalSplit(includes, nets, addrs)) << "round " << round;

    std::set<uint32_t> expected = addresses(includes);
    for (auto a : addresses(nets)) expected.erase(a);
    for (auto a : addrs) expected.erase(a.value);
    ASSERT_EQ(addresses(fast), expected) << "round " << round;
    // The strict comparison proves both ascending order and no overlap; adjacent ranges may still
    // touch.
    for (size_t i = 1; i < fast.size(); ++i) ASSERT_LT(fast[i - 1].last(), fast[i].first()) << "round " << round;
  }
}

}  // namespace
}  // namespace connection
