/*
 * Builds the tunnel's address list in one coroutine. The manager and endpoint hosts become
 * excludes, the proxy ranges are split around them, and the result is appended to the base
 * networks and deduplicated. A failed split returns early with only the error set.
 */
#include "app/shared/modules/connection/allowed_ips/calculate_allowed_ips.h"

#include "app/shared/modules/connection/allowed_ips/dedupe_allowed_ips.h"
#include "app/shared/modules/connection/allowed_ips/safe_get_ip.h"
#include "app/shared/modules/connection/allowed_ips/util_calculate_allowed_ips.h"

namespace connection {

namespace {

// The service address and the client's own /16 (its tunnel subnet).
std::string baseAllowedIPs(const AllowedIpsInputs& in, const ConnectionLog& log) {
  const std::string service = in.serviceVirtualIP + "/32";
  // Text without a dot, such as an empty address, is skipped silently; dotted text that fails to
  // parse is logged.
  if (in.clientVirtualIP.find('.') == std::string::npos) return service;
  const auto client = IPAddress::fromString(in.clientVirtualIP);
  if (!client) {
    log.governed({app::LogEventName::connectionAddressParseFailed});
    return service;
  }
  return service + "," + IPNetwork{IPAddress{client->value & 0xffff0000u}, 16}.toString();
}

}  // namespace

// Inputs and log are held by value across the suspension; the resolver is borrowed and must
// outlive the task.
kit::Task<AllowedIpsResult> calculateAllowedIPs(AllowedIpsInputs inputs, ExcludeHostResolver* resolver,
                                                ConnectionLog log) {
  AllowedIpsResult result;
  std::string manager = safeGetIp(inputs.managerAddress);
  if (inputs.cachedManagerExcludeIpFor) {
    std::string cached = inputs.cachedManagerExcludeIpFor(manager);
    if (!cached.empty()) manager = std::move(cached);
  }
  const std::string endpoint = safeGetIp(inputs.serverAddress);

  std::vector<std::string> excludes;
  if (!manager.empty()) excludes.push_back(manager);
  if (!endpoint.empty()) excludes.push_back(endpoint);

  auto split = utilCalculateAllowedIPs(inputs.routedNetwork, excludes, resolver, log);
  AllowedIpsOutcome routed = co_await split;
  if (!routed.ok()) {
    result.error = routed.error;
    co_return result;
  }
  result.managerExcludeIp = manager;

  const std::string base = baseAllowedIPs(inputs, log);
  // No proxy ranges: the base alone.
  const bool noRanges = inputs.routedNetwork.empty();
  // The base goes first, so a range inside the client's /16 is dropped as already covered.
  const std::string all = noRanges ? base : base + "," + joinNetworks(routed.networks);
  std::string allowed = utilDedupeAllowedIPs(all);
  if (allowed != all) log.info("AllowedIPs deduped: " + all + " -> " + allowed);
  // Lists the ranges as configured, without the excludes cut out.
  result.servingNetworks = noRanges ? base : base + "," + inputs.routedNetwork;
  if (!allowed.empty() && allowed.back() == ',') allowed.pop_back();
  result.actualAllowedIPs = allowed;
  log.info("Actual allowed IPs calculated: " + result.actualAllowedIPs);
  co_return result;
}

}  // namespace connection
