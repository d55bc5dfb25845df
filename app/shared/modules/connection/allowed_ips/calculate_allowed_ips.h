// The tunnel's allowed-IP list for an online configuration: the service address,
// the client's /16 and the proxy ranges, with the manager and the endpoint kept
// outside the tunnel.
#pragma once

#include <functional>
#include <string>

#include "app/kit/future.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/allowed_ips/exclude_host_resolver.h"

namespace connection {

struct AllowedIpsInputs {
  std::string managerAddress;  // current manager "host:port" (saved or default)
  // The gRPC client's cached exclude address for a manager host; empty when none.
  std::function<std::string(const std::string& host)> cachedManagerExcludeIpFor;
  std::string serverAddress;    // tunnel endpoint "host:port"
  std::string routedNetwork;    // proxy ranges, "," separated; may be empty
  std::string clientVirtualIP;
  std::string serviceVirtualIP;
};

struct AllowedIpsResult {
  std::string actualAllowedIPs;
  std::string servingNetworks;
  std::string managerExcludeIp;
  std::string error;  // set when a proxy range is malformed; nothing else is valid then
  bool ok() const { return error.empty(); }
};

kit::Task<AllowedIpsResult> calculateAllowedIPs(AllowedIpsInputs inputs, ExcludeHostResolver* resolver,
                                                ConnectionLog log);

}  // namespace connection
