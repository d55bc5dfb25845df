#include "app/shared/modules/connection/allowed_ips/dedupe_allowed_ips.h"

#include <iterator>
#include <list>
#include <map>
#include <unordered_set>

#include "app/shared/modules/connection/allowed_ips/ipv4.h"

namespace connection {

namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string utilDedupeAllowedIPs(std::string_view text) {
  struct Kept {
    std::string text;
    std::optional<IPNetwork> network;
  };
  std::list<Kept> kept;
  // Kept CIDRs never nest, so their blocks are disjoint: index them by first address.
  std::map<uint32_t, std::list<Kept>::iterator> byFirst;
  // Texts ever kept (views into the input). A removed entry's text may stay here:
  // its repeat is covered by the entry that removed it, so it is skipped either way.
  std::unordered_set<std::string_view> keptTexts;

  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view entry = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty() || keptTexts.count(entry) != 0) continue;
    const auto network = IPNetwork::fromCIDR(entry);
    if (!network) {
      kept.push_back({std::string(entry), std::nullopt});
      keptTexts.insert(entry);
      continue;
    }
    auto after = byFirst.upper_bound(network->first());
    if (after != byFirst.begin() && std::prev(after)->second->network->last() >= network->last()) continue;
    auto from = byFirst.lower_bound(network->first());
    auto to = byFirst.upper_bound(network->last());
    for (auto it = from; it != to; ++it) kept.erase(it->second);
    byFirst.erase(from, to);
    kept.push_back({std::string(entry), network});
    byFirst[network->first()] = std::prev(kept.end());
    keptTexts.insert(entry);
  }

  std::string out;
  for (const auto& k : kept) {
    if (!out.empty()) out += ',';
    out += k.text;
  }
  return out;
}

}  // namespace connection
