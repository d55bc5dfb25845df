#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tunnel_service/config/network_settings.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/netcfg/interface_index.h"
#include "tunnel_service/netcfg/netcfg_backends.h"

namespace tunnelsvc {

// Gives one tunnel adapter its IPv4 address, MTU, routes, DNS servers and the
// catch-all name-resolution rule, keeps bypass routes to the endpoint and manager on
// the physical interface, and removes exactly what it created. Not thread-safe: the
// owning engine calls it from one thread at a time.
class NetworkConfigurator {
 public:
  // A row this object created (`ours`) or found already present (never deleted).
  struct InstalledAddress {
    platform::AddressRow row;
    bool ours = false;
  };
  struct InstalledRoute {
    platform::RouteRow row;
    bool ours = false;
  };

  explicit NetworkConfigurator(LogSink log);  // system backends
  NetworkConfigurator(LogSink log, NetcfgBackends backends);
  ~NetworkConfigurator();  // runs teardown
  NetworkConfigurator(const NetworkConfigurator&) = delete;
  NetworkConfigurator& operator=(const NetworkConfigurator&) = delete;

  // Configures the tunnel interface; false at the first failing step (what was done
  // stays recorded and goes with teardown).
  bool apply(InterfaceIndex tunnel, const NetworkSettings& settings);
  // Removes what this object installed on the tunnel interface (bypass routes stay),
  // then applies again; logs the route gap.
  bool reapply(InterfaceIndex tunnel, const NetworkSettings& settings);
  // Removes every route and address this object created, clears the name servers it
  // set and removes the rule. Safe to call again.
  void teardown();

  // Physical MTU minus 80 (at least 576) of the best physical default route, or 0.
  static std::uint32_t automaticMtu(InterfaceIndex tunnel);
  static std::uint32_t automaticMtu(InterfaceIndex tunnel, platform::NetLayer& net);

  // The catch-all rule on the tunnel link: every name goes to the tunnel's DNS servers.
  // An empty list removes the rule and succeeds.
  bool installDnsRoutingRule(InterfaceIndex tunnel, const std::vector<std::string>& dnsServers);
  void removeDnsRoutingRule();
  // Takes away a rule left by an earlier run (service start and uninstall).
  static void removeStaleDnsRoutingRule(const LogSink& log);
  static void removeStaleDnsRoutingRule(const LogSink& log, const NetcfgBackends& backends);

  // Bypass routes: /32 routes through the physical interface and its gateway.
  bool findPhysicalInterface(InterfaceIndex tunnel, InterfaceIndex* physical, std::uint32_t* ifIndex);
  bool addBypassRoute(const std::string& target, InterfaceIndex tunnel);
  bool refreshBypassRoute(const std::string& target, InterfaceIndex tunnel);
  void warnRoutingLoops(const std::vector<std::string>& targets, InterfaceIndex tunnel);
  // True when the system's table holds the bypass route to `target` that
  // `addBypassRoute` would make now, and no recorded one through another path is left.
  // Reads only.
  bool bypassRouteInPlace(const std::string& target, InterfaceIndex tunnel);

  // While no bypass route to `target` exists (the physical path is gone), packets to it
  // must not fall through to a tunnel route that captures it: an unreachable host route
  // that every bypass route outranks drops them. Recorded; teardown removes it.
  bool addNoPathDrop(const std::string& target);
  void removeNoPathDrop(const std::string& target);

  const std::vector<InstalledAddress>& installedAddresses() const { return addresses_; }
  const std::vector<InstalledRoute>& installedRoutes() const { return routes_; }
  const std::vector<InstalledRoute>& noPathDrops() const { return noPathDrops_; }
  bool dnsApplied() const { return dnsApplied_; }
  bool dnsRuleInstalled() const { return dnsRuleInstalled_; }

 private:
  void log(const std::string& line) const;
  bool waitForInterface(InterfaceIndex tunnel);
  bool applyClientAddress(InterfaceIndex tunnel, const NetworkSettings& settings);
  std::optional<unsigned> removeStaleAddressCopies(InterfaceIndex tunnel, const platform::Ipv4Bytes& address);
  bool applyInterfaceParameters(InterfaceIndex tunnel, std::uint32_t mtu);
  bool createTunnelRoute(InterfaceIndex tunnel, const std::string& network, std::uint8_t prefixLength);
  bool applyDnsServers(InterfaceIndex tunnel, const std::vector<std::string>& servers);
  void removeInterfaceState(InterfaceIndex tunnel);
  void removeDnsRoutingRuleOnly();
  void recordRoute(const platform::RouteRow& row, bool ours);
  bool pickPhysicalInterface(InterfaceIndex tunnel, InterfaceIndex* physical, std::uint32_t* metric);
  std::optional<platform::RouteRow> plannedBypassRoute(const platform::Ipv4Bytes& target, InterfaceIndex physical,
                                                       std::vector<platform::RouteRow> routes) const;
  void removeNoPathDrops();

  LogSink log_;
  NetcfgBackends backends_;
  std::vector<InstalledAddress> addresses_;
  std::vector<InstalledRoute> routes_;
  std::vector<InstalledRoute> noPathDrops_;
  bool dnsApplied_ = false;
  InterfaceIndex dnsInterface_ = 0;
  bool dnsRuleInstalled_ = false;
  InterfaceIndex dnsRuleInterface_ = 0;
};

}  // namespace tunnelsvc
