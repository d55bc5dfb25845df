/*
 * Keeps /32 routes to chosen targets on an interface other than the tunnel, so that their traffic
 * stays out of it. An interface is picked first, plannedBypassRoute then takes the gateway from
 * the best route through it, and addBypassRoute installs the row and records it.
 * refreshBypassRoute builds on that and prunes the records in routes_, while bypassRouteInPlace
 * repeats the same planning without changing anything. warnRoutingLoops only reports where the
 * targets would go now.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "tunnel_service/netcfg/failed_step.h"
#include "tunnel_service/netcfg/ipv4_text.h"
#include "tunnel_service/netcfg/network_configurator.h"
#include "tunnel_service/netcfg/route_lookup.h"

namespace tunnelsvc {

namespace {

// Only the destination of a route lookup; nothing is sent to it.
const platform::Ipv4Bytes kProbeAddress{1, 1, 1, 1};

bool carriesTraffic(platform::LinkType type) {
  return type != platform::LinkType::Loopback && type != platform::LinkType::Tunnel &&
         type != platform::LinkType::Virtual;
}

bool isBypassRowFor(const platform::RouteRow& row, const platform::Ipv4Bytes& target) {
  return row.prefixLength == 32 && row.destination == target;
}

}  // namespace

// Adds the log line to pickPhysicalInterface; both outputs receive the same index.
bool NetworkConfigurator::findPhysicalInterface(InterfaceIndex tunnel, InterfaceIndex* physical,
                                                std::uint32_t* ifIndex) {
  std::uint32_t metric = 0;
  if (!pickPhysicalInterface(tunnel, physical, &metric)) return false;
  *ifIndex = *physical;
  log(fmt::format("netcfg: physical interface ifIndex={} metric={}", *ifIndex, metric));
  return true;
}

// Considers links that are up, carry an address and have a route to the probe address, and takes
// the one with the lowest route metric. The outputs are left untouched when it returns false.
bool NetworkConfigurator::pickPhysicalInterface(InterfaceIndex tunnel, InterfaceIndex* physical,
                                                std::uint32_t* metric) {
  platform::NetLayer& net = *backends_.net;
  std::vector<platform::LinkInfo> links;
  std::vector<platform::AddressRow> addresses;
  if (net.listLinks(&links) != 0 || net.listAddresses(&addresses) != 0) return false;
  std::vector<platform::RouteRow> routes;
  if (net.listRoutes(&routes) != 0) routes.clear();

  bool found = false;
  std::uint32_t bestKey = 0;
  for (const auto& link : links) {
    if (link.index == tunnel || !link.operUp || !carriesTraffic(link.type)) continue;
    bool hasAddress = false;
    for (const auto& address : addresses) hasAddress = hasAddress || address.ifIndex == link.index;
    if (!hasAddress) continue;
    auto route = bestRouteVia(routes, kProbeAddress, link.index);
    if (!route || route->ifIndex == tunnel) continue;
    // The strict comparison lets the link listed first win a tie: with metrics 100, 50 and 50 the
    // second link is chosen.
    if (!found || route->metric < bestKey) {
      found = true;
      bestKey = route->metric;
      *physical = link.index;
    }
  }
  if (found) *metric = bestKey;
  return found;
}

// The bypass route to `target` through `physical` as the system's routes decide it now.
std::optional<platform::RouteRow> NetworkConfigurator::plannedBypassRoute(const platform::Ipv4Bytes& target,
                                                                          InterfaceIndex physical,
                                                                          std::vector<platform::RouteRow> routes) const {
  // Our own earlier bypass to the target must not decide the gateway of the new one:
  // after a gateway change it still points at the old gateway.
  std::erase_if(routes, [&](const platform::RouteRow& row) {
    if (!isBypassRowFor(row, target)) return false;
    // A /32 to the target that is not recorded in routes_ stays in the list and may still decide
    // the gateway.
    for (const auto& installed : routes_)
      if (installed.row == row) return true;
    return false;
  });
  auto best = bestRouteVia(routes, target, physical);
  if (!best) return std::nullopt;
  platform::RouteRow row;
  row.ifIndex = physical;
  row.destination = target;
  row.prefixLength = 32;
  row.nextHop = best->nextHop;
  // Only the gateway comes from the best route. With the metric fixed, unchanged routes give an
  // equal row each time, which bypassRouteInPlace needs for its comparison.
  row.metric = 0;
  return row;
}

// Succeeds also when the system already has the route. refreshBypassRoute reads routes_.back()
// right after a success, so the row recorded here has to be the last one.
bool NetworkConfigurator::addBypassRoute(const std::string& target, InterfaceIndex tunnel) {
  InterfaceIndex physical = 0;
  std::uint32_t physicalIndex = 0;
  if (!findPhysicalInterface(tunnel, &physical, &physicalIndex)) {
    log("netcfg: no physical interface for bypass " + target);
    return false;
  }
  auto address = parseDottedIpv4(target);
  if (!address) {
    log("netcfg: bad bypass ip " + target);
    return false;
  }
  std::vector<platform::RouteRow> routes;
  int err = backends_.net->listRoutes(&routes);
  std::optional<platform::RouteRow> planned;
  if (err == 0) {
    planned = plannedBypassRoute(*address, physical, std::move(routes));
    // The listing worked but offers no way to the target; setting an errno sends this case through
    // the same failure branch as a failed listing.
    if (!planned) err = ENETUNREACH;
  }
  if (err) {
    log(fmt::format("netcfg: GetBestRoute2 for bypass err={}{}", unsigned(err),
                    failedStep(fmt::format("finding the route to {} outside the tunnel", target), err)));
    return false;
  }

  // planned holds a value here, because an empty one has set err and returned above.
  const platform::RouteRow row = *planned;
  err = backends_.net->addRoute(row);
  if (err != 0 && !platform::isAlreadyExistsError(err)) {
    log(fmt::format("netcfg: bypass CreateIpForwardEntry2 err={}{}", unsigned(err),
                    failedStep("adding route " + routeText(row), err)));
    return false;
  }
  // The flag is false when the route already existed. Ownership matters later: refreshBypassRoute
  // deletes from the system only routes whose record says ours.
  recordRoute(row, err == 0);
  log(fmt::format("netcfg: bypass route added for {} ifIndex={}", target, physicalIndex));
  return true;
}

// Adds the new route before it removes stale ones, so a failed add returns early with the earlier
// bypass and its record still in place.
bool NetworkConfigurator::refreshBypassRoute(const std::string& target, InterfaceIndex tunnel) {
  auto address = parseDottedIpv4(target);
  if (!address) {
    log("netcfg: bad bypass ip on refresh " + target);
    return false;
  }
  if (!addBypassRoute(target, tunnel)) {
    log("netcfg: keep existing bypass for " + target);
    return false;
  }
  // A copy, since the erasures below move or destroy elements of routes_ and a reference would not
  // survive them.
  const platform::RouteRow current = routes_.back().row;

  // Bypass routes to the target through another interface, or through an old gateway
  // of this one, are stale; only those this object created are deleted from the system.
  for (auto it = routes_.begin(); it != routes_.end();) {
    const auto& row = it->row;
    bool stale = isBypassRowFor(row, *address) && row.ifIndex != tunnel &&
                 (row.ifIndex != current.ifIndex || row.nextHop != current.nextHop);
    if (stale) {
      if (it->ours) {
        int err = backends_.net->deleteRoute(row);
        // A route that the system no longer has counts as deleted and is not logged.
        if (err && !platform::isNotFoundError(err))
          log(fmt::format("netcfg: delete stale bypass err={}", unsigned(err)));
      }
      it = routes_.erase(it);
    } else {
      ++it;
    }
  }

  // One record per target on the current interface: the earliest, which owns the route
  // when any of the duplicates does.
  InstalledRoute* kept = nullptr;
  for (auto it = routes_.begin(); it != routes_.end();) {
    if (isBypassRowFor(it->row, *address) && it->row.ifIndex == current.ifIndex) {
      if (!kept) {
        kept = &*it;
        ++it;
        continue;
      }
      // Read before the erase destroys the element. Merging with "or" means that a record that is
      // ours and a duplicate that is not leave one that is ours, so the route can still be deleted
      // later.
      bool ours = it->ours;
      it = routes_.erase(it);  // elements before `it` stay where they are
      kept->ours = kept->ours || ours;
    } else {
      ++it;
    }
  }
  return true;
}

// True when the row that addBypassRoute would install now is already in the system's table and no
// recorded bypass to the target differs from it. It calls pickPhysicalInterface directly, so a
// check does not log the chosen interface.
bool NetworkConfigurator::bypassRouteInPlace(const std::string& target, InterfaceIndex tunnel) {
  auto address = parseDottedIpv4(target);
  InterfaceIndex physical = 0;
  std::uint32_t metric = 0;
  if (!address || !pickPhysicalInterface(tunnel, &physical, &metric)) return false;
  std::vector<platform::RouteRow> routes;
  if (backends_.net->listRoutes(&routes) != 0) return false;
  // The list is passed as a copy because it is searched again on the next line; addBypassRoute can
  // move its own.
  auto planned = plannedBypassRoute(*address, physical, routes);
  if (!planned || std::find(routes.begin(), routes.end(), *planned) == routes.end()) return false;
  for (const auto& installed : routes_)
    if (isBypassRowFor(installed.row, *address) && installed.row.ifIndex != tunnel && !(installed.row == *planned))
      return false;
  return true;
}

// Picks each target's route from one snapshot of the table. Unlike the planning above it does not
// leave the tunnel out, since the tunnel winning is the case to report.
void NetworkConfigurator::warnRoutingLoops(const std::vector<std::string>& targets, InterfaceIndex tunnel) {
  if (targets.empty() || !log_) return;
  platform::NetLayer& net = *backends_.net;
  std::vector<platform::RouteRow> routes;
  if (net.listRoutes(&routes) != 0) return;

  for (const auto& target : targets) {
    auto address = parseDottedIpv4(target);
    if (!address) continue;
    const platform::RouteRow* best = nullptr;
    std::uint32_t bestKey = 0;
    bool bestForwarding = false;
    for (const auto& row : routes) {
      if (row.prefixLength > 32 || !ipv4InPrefix(*address, row.destination, row.prefixLength)) continue;
      platform::LinkInfo link;
      platform::Ipv4InterfaceInfo info;
      if (net.getLink(row.ifIndex, &link) != 0 || !link.operUp) continue;
      if (net.getIpv4Interface(row.ifIndex, &info) != 0) continue;
      std::uint32_t key = row.metric + info.metric;
      // The longest prefix wins and the metric sum only breaks ties: a /32 with sum 100 beats a /0
      // with sum 5, and of two /24 rows with sums 30 and 25 the second is taken.
      if (!best || row.prefixLength > best->prefixLength ||
          (row.prefixLength == best->prefixLength && key < bestKey)) {
        // Points into routes, which must not change while best is in use.
        best = &row;
        bestKey = key;
        bestForwarding = info.forwarding;
      }
    }
    if (!best) {
      log("netcfg: warning: no route at all for bypass target " + target);
    } else if (best->ifIndex == tunnel) {
      log(fmt::format("netcfg: warning: {} is routed INTO the tunnel (prefix /{}) — self-loop for the endpoint, "
                      "control-plane deadlock for the manager",
                      target, best->prefixLength));
    } else if (bestForwarding) {
      log(fmt::format("netcfg: warning: the physical interface carrying {} has Forwarding/WeakHostSend enabled, "
                      "which can cause routing loops",
                      target));
    }
  }
}

}  // namespace tunnelsvc
