// The allowed-IP ranges of an include list with exclude entries (networks,
// addresses or host names) taken out.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/kit/future.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/allowed_ips/exclude_host_resolver.h"
#include "app/shared/modules/connection/allowed_ips/ipv4.h"

namespace connection {

// Last address each exclude host resolved to, for the whole process; never cleared.
std::map<std::string, IPAddress>& resolvedExcludeHostCache();

struct AllowedIpsOutcome {
  std::vector<IPNetwork> networks;  // sorted by address
  std::string error;                // set when an include entry is malformed
  bool ok() const { return error.empty(); }
};

// `includeText` holds CIDRs separated by ","; an empty text means no ranges. Host
// names are resolved one after the other, in order.
kit::Task<AllowedIpsOutcome> utilCalculateAllowedIPs(std::string includeText, std::vector<std::string> excludes,
                                                     ExcludeHostResolver* resolver, ConnectionLog log);

// Joins networks as "a/p,b/q".
std::string joinNetworks(const std::vector<IPNetwork>& networks);

}  // namespace connection
