/*
 * Makes three passes, over routes, unreachable routes and addresses that the network layer lists
 * as the service's, and deletes each row it gets. A failed scan or deletion is logged and the work
 * goes on, so one error does not hold up the rest. The caller gets no result; the log lines are
 * the only report.
 */
#include "tunnel_service/netcfg/leftover_network_state.h"

#include <fmt/format.h>

#include <vector>

#include "tunnel_service/netcfg/ipv4_text.h"

namespace tunnelsvc {

void removeLeftoverNetworkState(const LogSink& log, platform::NetLayer& net) {
  // An empty sink is allowed: the clean-up then runs without reporting.
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  std::vector<platform::RouteRow> routes;
  // EOPNOTSUPP means that this kind of listing is not supported, which is not worth a log line.
  // The loop below then has nothing to do if the list stayed empty.
  if (int err = net.listServiceRoutes(&routes); err != 0 && err != EOPNOTSUPP) {
    say(fmt::format("netcfg: leftover route scan failed err={}", unsigned(err)));
  }
  for (const auto& route : routes) {
    // A not-found error means the route is already gone, which is the wanted result, so it is
    // passed over silently.
    int err = net.deleteRoute(route);
    if (err == 0) {
      say(fmt::format("netcfg: removed leftover route {}/{} via {} ifIndex={} from a previous run",
                      dottedIpv4(route.destination), route.prefixLength, dottedIpv4(route.nextHop), route.ifIndex));
    } else if (!platform::isNotFoundError(err)) {
      say(fmt::format("netcfg: leftover route {}/{} removal failed err={}", dottedIpv4(route.destination),
                      route.prefixLength, unsigned(err)));
    }
  }
  std::vector<platform::RouteRow> dropRoutes;
  if (int err = net.listServiceUnreachableRoutes(&dropRoutes); err != 0 && err != EOPNOTSUPP) {
    say(fmt::format("netcfg: leftover route scan failed err={}", unsigned(err)));
  }
  for (const auto& route : dropRoutes) {
    // Unreachable routes have their own delete call, and their log lines name only the prefix.
    int err = net.deleteUnreachableRoute(route);
    if (err == 0) {
      say(fmt::format("netcfg: removed leftover unreachable route {}/{} from a previous run",
                      dottedIpv4(route.destination), route.prefixLength));
    } else if (!platform::isNotFoundError(err)) {
      say(fmt::format("netcfg: leftover unreachable route {}/{} removal failed err={}",
                      dottedIpv4(route.destination), route.prefixLength, unsigned(err)));
    }
  }
  std::vector<platform::AddressRow> addresses;
  if (int err = net.listServiceAddresses(&addresses); err != 0 && err != EOPNOTSUPP) {
    say(fmt::format("netcfg: leftover address scan failed err={}", unsigned(err)));
  }
  for (const auto& address : addresses) {
    int err = net.deleteAddress(address);
    if (err == 0) {
      say(fmt::format("netcfg: removed leftover address {}/{} ifIndex={} from a previous run",
                      dottedIpv4(address.address), address.prefixLength, address.ifIndex));
    } else if (!platform::isNotFoundError(err)) {
      say(fmt::format("netcfg: leftover address {}/{} removal failed err={}", dottedIpv4(address.address),
                      address.prefixLength, unsigned(err)));
    }
  }
}

}  // namespace tunnelsvc
