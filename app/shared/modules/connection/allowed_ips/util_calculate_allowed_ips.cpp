/*
 * Parses the include text first and gives up at its first malformed entry, before a host is looked
 * up. Each exclude is then tried as a network, as an address and last as a host name, and ends up
 * in one of two lists that splitAroundExcludes takes out of the includes. A resolved host is
 * remembered process-wide, so a later failed lookup can reuse its address.
 */
#include "app/shared/modules/connection/allowed_ips/util_calculate_allowed_ips.h"

#include "app/shared/modules/connection/allowed_ips/range_split.h"

namespace connection {

std::map<std::string, IPAddress>& resolvedExcludeHostCache() {
  static std::map<std::string, IPAddress> cache;
  return cache;
}

std::string joinNetworks(const std::vector<IPNetwork>& networks) {
  std::string out;
  for (const auto& n : networks) {
    if (!out.empty()) out += ',';
    out += n.toString();
  }
  return out;
}

kit::Task<AllowedIpsOutcome> utilCalculateAllowedIPs(std::string includeText, std::vector<std::string> excludes,
                                                     ExcludeHostResolver* resolver, ConnectionLog log) {
  AllowedIpsOutcome outcome;
  std::vector<IPNetwork> includes;
  if (!includeText.empty()) {
    size_t start = 0;
    while (start <= includeText.size()) {
      size_t comma = includeText.find(',', start);
      if (comma == std::string::npos) comma = includeText.size();
      const std::string entry = includeText.substr(start, comma - start);
      start = comma + 1;
      const auto network = IPNetwork::fromCIDR(entry);
      if (!network) {
        outcome.error = "Invalid CIDR: " + entry;
        co_return outcome;
      }
      includes.push_back(*network);
    }
  }

  std::vector<IPNetwork> excludeNetworks;
  std::vector<IPAddress> excludeAddresses;
  for (const auto& entry : excludes) {
    if (auto network = IPNetwork::fromCIDR(entry)) {
      excludeNetworks.push_back(*network);
      continue;
    }
    if (auto address = IPAddress::fromString(entry)) {
      excludeAddresses.push_back(*address);
      continue;
    }
    // Without a resolver this keeps no address and takes the same path as a failed lookup.
    HostResolution resolved;
    if (resolver != nullptr) {
      auto lookup = resolver->resolve(entry);
      resolved = co_await lookup;
    }
    auto& cache = resolvedExcludeHostCache();
    if (resolved.address) {
      cache[entry] = *resolved.address;
      excludeAddresses.push_back(*resolved.address);
    } else if (auto cached = cache.find(entry); cached != cache.end()) {
      log.warning("resolve exclude host failed, reuse cached ip host=" + entry);
      excludeAddresses.push_back(cached->second);
    } else {
      // A host that can't be resolved doesn't set outcome.error, so the ranges are still worked
      // out from the other excludes.
      log.error("resolve exclude host failed with no cached ip, skipping host=" + entry);
    }
  }

  outcome.networks = splitAroundExcludes(includes, excludeNetworks, excludeAddresses);
  co_return outcome;
}

}  // namespace connection
