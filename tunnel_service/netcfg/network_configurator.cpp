/*
 * Brings a tunnel link into service and takes it out again through two backends, `net` for links,
 * addresses and routes and `dns` for name servers. `apply` runs a fixed sequence: wait for the
 * link, set the address, set the MTU and bring the link up, add routes, set DNS, install the
 * catch-all rule. Routes are recorded together with whether this object created them, and both
 * removal paths walk the records backwards and delete only rows marked `ours`. `reapply` clears
 * one link's rows before running `apply` again, while `teardown` works through everything on
 * record.
 */
#include "tunnel_service/netcfg/network_configurator.h"

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <thread>

#include "tunnel_service/netcfg/ipv4_text.h"
#include "tunnel_service/netcfg/failed_step.h"

namespace tunnelsvc {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kInterfaceWaitMs = 15000;
constexpr auto kInterfacePollInterval = std::chrono::milliseconds(50);
constexpr std::uint32_t kFallbackMtu = 1280;
// 1280 is the smallest MTU IPv6 permits on a link; it is set whatever IPv4 MTU `apply` settled on.
constexpr unsigned kIpv6Mtu = 1280;
// The tunnel's interface metric: its routes carry it as their priority.
constexpr std::uint32_t kTunnelRouteMetric = 5;

// The steady clock keeps the figure right when the wall clock is changed; 32 bits of milliseconds
// wrap after about 49 days.
std::uint32_t elapsedMs(Clock::time_point start) {
  return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

NetworkConfigurator::NetworkConfigurator(LogSink log)
    : NetworkConfigurator(std::move(log), NetcfgBackends::system()) {}

NetworkConfigurator::NetworkConfigurator(LogSink log, NetcfgBackends backends)
    : log_(std::move(log)), backends_(std::move(backends)) {
  // Either member may arrive empty and is replaced here, because the methods below, and the
  // destructor through `teardown`, dereference both without a check.
  if (!backends_.net) backends_.net = platform::makeNetlinkLayer();
  if (!backends_.dns) backends_.dns = platform::makeResolvedBackend();
}

NetworkConfigurator::~NetworkConfigurator() { teardown(); }

void NetworkConfigurator::log(const std::string& line) const {
  if (log_) log_(line);
}

// Each step leans on the ones before: the link must exist before it can be configured and must be
// up before routes are added. A rule that cannot be installed at the end costs a warning, not the
// result.
bool NetworkConfigurator::apply(InterfaceIndex tunnel, const NetworkSettings& settings) {
  if (!waitForInterface(tunnel)) return false;
  if (!applyClientAddress(tunnel, settings)) return false;

  std::uint32_t mtu;
  if (settings.mtu > 0) {
    mtu = std::uint32_t(settings.mtu);
  } else {
    std::uint32_t automatic = automaticMtu(tunnel, *backends_.net);
    mtu = automatic ? automatic : kFallbackMtu;
    log(fmt::format("netcfg: auto mtu = {}{}", mtu, automatic ? "" : " (no default route, fell back)"));
  }

  if (!applyInterfaceParameters(tunnel, mtu)) return false;

  if (settings.routesEnabled) {
    // The service address, the configured routes and the DNS servers can overlap. If the service
    // IP is also a DNS server, the second call finds the pair {address, 32} and returns true, so
    // `routes_` gets one record and the count logged below is not inflated. The key is the text as
    // given, not the parsed address.
    std::set<std::pair<std::string, std::uint8_t>> added;
    auto addOnce = [&](const std::string& network, std::uint8_t prefixLength) {
      if (added.count({network, prefixLength}) != 0) return true;
      if (!createTunnelRoute(tunnel, network, prefixLength)) return false;
      added.emplace(network, prefixLength);
      return true;
    };
    if (!settings.serviceIp.empty() && !addOnce(settings.serviceIp, 32)) return false;
    for (const auto& route : settings.routes)
      if (!addOnce(route.network, route.prefixLength)) return false;
    for (const auto& server : settings.dnsServers)
      if (!addOnce(server, 32)) return false;
  }

  // Comes after the routes, so with routes enabled each server already has its /32 into the tunnel
  // when the resolver is pointed at it.
  if (!applyDnsServers(tunnel, settings.dnsServers)) return false;

  if (!installDnsRoutingRule(tunnel, settings.dnsServers))
    log("netcfg: warning: NRPT rule not installed; DNS queries may still be answered by the physical resolver "
        "(SMHNR): the tunnel link has no catch-all routing domain, so the resolver may send names to other links");

  if (settings.routesEnabled)
    log(fmt::format("netcfg: applied ip={} routes={} dns={} mtu={}", settings.clientIp, routes_.size(),
                    settings.dnsServers.size(), mtu));
  else
    log(fmt::format("netcfg: applied ip={} routes=off dns={} mtu={}", settings.clientIp, settings.dnsServers.size(),
                    mtu));
  return true;
}

bool NetworkConfigurator::waitForInterface(InterfaceIndex tunnel) {
  const auto start = Clock::now();
  // The query precedes the deadline check, so the link is looked up at least once, and one that
  // turns up during the last pause is still accepted.
  for (unsigned attempt = 0;; ++attempt) {
    platform::Ipv4InterfaceInfo info;
    int err = backends_.net->getIpv4Interface(tunnel, &info);
    std::uint32_t elapsed = elapsedMs(start);
    if (err == 0) {
      // Present at the first query: nothing worth a line.
      if (attempt > 0) log(fmt::format("netcfg: ip interface appeared after {}ms", elapsed));
      return true;
    }
    // Not found is the one error worth another try, as the link may still be on its way; other
    // errors end the wait at once.
    if (!platform::isNotFoundError(err)) {
      log(fmt::format("netcfg: GetIpInterfaceEntry(wait) err={}{}", unsigned(err),
                      failedStep(fmt::format("reading link {} over rtnetlink", tunnel), err)));
      return false;
    }
    if (elapsed >= kInterfaceWaitMs) {
      log(fmt::format("netcfg: ip interface did not appear within {}ms", kInterfaceWaitMs));
      return false;
    }
    std::this_thread::sleep_for(kInterfacePollInterval);
  }
}

bool NetworkConfigurator::applyInterfaceParameters(InterfaceIndex tunnel, std::uint32_t mtu) {
  platform::NetLayer& net = *backends_.net;
  platform::Ipv4InterfaceInfo info;
  if (int err = net.getIpv4Interface(tunnel, &info)) {
    log(fmt::format("netcfg: GetIpInterfaceEntry(v4) err={}{}", unsigned(err),
                    failedStep(fmt::format("reading the IPv4 state of link {} over rtnetlink", tunnel), err)));
    return false;
  }
  // A new TUN device starts down; routes need it up.
  int err = net.setMtu(tunnel, mtu);
  if (err == 0) err = net.setLinkUp(tunnel);
  if (err) {
    log(fmt::format("netcfg: SetIpInterfaceEntry(v4) err={}{}", unsigned(err),
                    failedStep(fmt::format("setting MTU {} and bringing link {} up", mtu, tunnel), err)));
    return false;
  }
  // IPv6 is best effort: a link whose IPv6 state cannot be read, or that refuses the MTU, is
  // logged and the IPv4 setup still counts as done.
  if (int err = net.getIpv6Interface(tunnel)) {
    log(fmt::format("netcfg: GetIpInterfaceEntry(v6) (non-fatal) err={}{}", unsigned(err),
                    failedStep(fmt::format("reading the IPv6 state of link {}", tunnel), err)));
  } else if (int err = net.setIpv6Interface(tunnel, kIpv6Mtu)) {
    log(fmt::format("netcfg: SetIpInterfaceEntry(v6) (non-fatal) err={}{}", unsigned(err),
                    failedStep(fmt::format("setting the IPv6 MTU of link {} to {}", tunnel, kIpv6Mtu), err)));
  }
  return true;
}

bool NetworkConfigurator::createTunnelRoute(InterfaceIndex tunnel, const std::string& network,
                                            std::uint8_t prefixLength) {
  auto destination = parseDottedIpv4(network);
  if (!destination) {
    log("netcfg: bad route network " + network);
    return false;
  }
  platform::RouteRow row;
  row.ifIndex = tunnel;
  row.destination = *destination;
  row.prefixLength = prefixLength;
  row.metric = kTunnelRouteMetric;
  int err = backends_.net->addRoute(row);
  // A row already in the table satisfies the caller too. It is recorded with `ours` false, so the
  // removal loops leave it in place.
  if (err != 0 && !platform::isAlreadyExistsError(err)) {
    log(fmt::format("netcfg: CreateIpForwardEntry2 {}/{} err={}{}", network, prefixLength, unsigned(err),
                    failedStep("adding route " + routeText(row), err)));
    return false;
  }
  recordRoute(row, err == 0);
  return true;
}

void NetworkConfigurator::recordRoute(const platform::RouteRow& row, bool ours) {
  routes_.push_back(InstalledRoute{row, ours});
}

bool NetworkConfigurator::applyDnsServers(InterfaceIndex tunnel, const std::vector<std::string>& servers) {
  if (servers.empty()) return true;
  std::vector<platform::Ipv4Bytes> addresses;
  // All addresses are parsed before the backend is called, so one bad entry fails the step with
  // the link's DNS settings untouched.
  for (const auto& server : servers) {
    auto address = parseDottedIpv4(server);
    if (!address) {
      log(fmt::format("netcfg: SetInterfaceDnsSettings err={}: {} is not an IPv4 address", unsigned(EINVAL), server));
      return false;
    }
    addresses.push_back(*address);
  }
  platform::DnsStatus status = backends_.dns->setLinkDns(tunnel, addresses);
  if (!status.ok()) {
    log(fmt::format("netcfg: SetInterfaceDnsSettings err={}{}", unsigned(status.error),
                    failedStep(fmt::format("setting the DNS servers of link {} through {}", tunnel,
                                           backends_.dns->description()),
                               status.error)));
    return false;
  }
  // Set only after the backend accepted the servers; `teardown` takes no interface argument and
  // needs the remembered link to clear them.
  dnsApplied_ = true;
  dnsInterface_ = tunnel;
  return true;
}

bool NetworkConfigurator::reapply(InterfaceIndex tunnel, const NetworkSettings& settings) {
  // The logged gap spans the whole removal and the whole `apply`, including any wait for the link,
  // not just the time without routes.
  const auto start = Clock::now();
  removeInterfaceState(tunnel);
  bool ok = apply(tunnel, settings);
  if (log_) log(fmt::format("netcfg: reapply {}, route gap {}ms", ok ? "ok" : "FAILED", elapsedMs(start)));
  return ok;
}

// Matches on the interface because `routes_` may also hold rows on other links, which must survive
// a reapply. DNS settings and the rule are not touched here.
void NetworkConfigurator::removeInterfaceState(InterfaceIndex tunnel) {
  platform::NetLayer& net = *backends_.net;
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (it->row.ifIndex != tunnel || !it->ours) continue;
    int err = net.deleteRoute(it->row);
    if (err && !platform::isNotFoundError(err))
      log(fmt::format("netcfg: reapply DeleteIpForwardEntry2 err={}{}", unsigned(err),
                      failedStep("deleting route " + routeText(it->row), err)));
  }
  // Drops the records of rows that are not ours and of failed deletions as well; the `apply` that
  // follows adds and records its rows afresh.
  std::erase_if(routes_, [&](const InstalledRoute& r) { return r.row.ifIndex == tunnel; });
  for (auto it = addresses_.rbegin(); it != addresses_.rend(); ++it) {
    if (it->row.ifIndex != tunnel || !it->ours) continue;
    int err = net.deleteAddress(it->row);
    if (err && !platform::isNotFoundError(err))
      log(fmt::format("netcfg: reapply DeleteUnicastIpAddressEntry err={}{}", unsigned(err),
                      failedStep(fmt::format("deleting address {}/{} from link {}", dottedIpv4(it->row.address),
                                             unsigned(it->row.prefixLength), it->row.ifIndex),
                                 err)));
  }
  std::erase_if(addresses_, [&](const InstalledAddress& a) { return a.row.ifIndex == tunnel; });
}

// Emptying the lists and resetting `dnsApplied_` means that a repeated call, such as an explicit
// one followed by the destructor's, finds no recorded rows or servers left to undo.
void NetworkConfigurator::teardown() {
  platform::NetLayer& net = *backends_.net;
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (!it->ours) continue;
    int err = net.deleteRoute(it->row);
    if (err && !platform::isNotFoundError(err))
      log(fmt::format("netcfg: DeleteIpForwardEntry2 err={}{}", unsigned(err),
                      failedStep("deleting route " + routeText(it->row), err)));
  }
  routes_.clear();
  // Only now: the tunnel routes that would capture the targets are gone.
  removeNoPathDrops();
  for (auto it = addresses_.rbegin(); it != addresses_.rend(); ++it) {
    if (!it->ours) continue;
    int err = net.deleteAddress(it->row);
    if (err && !platform::isNotFoundError(err))
      log(fmt::format("netcfg: DeleteUnicastIpAddressEntry err={}{}", unsigned(err),
                      failedStep(fmt::format("deleting address {}/{} from link {}", dottedIpv4(it->row.address),
                                             unsigned(it->row.prefixLength), it->row.ifIndex),
                                 err)));
  }
  addresses_.clear();
  if (dnsApplied_) {
    backends_.dns->setLinkDns(dnsInterface_, {});
    dnsApplied_ = false;
  }
  removeDnsRoutingRule();
}

}  // namespace tunnelsvc
