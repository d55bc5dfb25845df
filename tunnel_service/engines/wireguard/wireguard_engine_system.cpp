/*
 * Builds the set of callbacks through which the WireGuard engine reaches the adapter library, the
 * network configurator, the interface MTU, the service manager, the clock and the random pause.
 * The engine speaks in 64-bit interface identifiers, so every call that carries one is narrowed to
 * an `InterfaceIndex` first and fails, or does nothing, when it does not fit. The callbacks
 * outlive the function that makes them, and therefore capture copies of the log sink and backends.
 * The overload without backends starts from the other one and replaces only the configurator
 * factory.
 */
#include "tunnel_service/engines/wireguard/wireguard_engine_default_system.h"

#include <errno.h>

#include <mutex>
#include <random>
#include <thread>

#include "platform/netlink/net_layer.h"
#include "platform/wireguard/wireguard_go_module.h"
#include "platform/wireguard/wireguard_go_process.h"
#include "tunnel_service/engines/wireguard/wireguard_engine.h"
#include "tunnel_service/netcfg/network_configurator.h"

namespace tunnelsvc {
namespace {

// Interface indexes fit the configurator's identifier; anything larger is no index.
bool toInterfaceIndex(std::uint64_t ifIndex, InterfaceIndex* index) {
  // Zero means no adapter is open. Without the upper bound, narrowing 0x100000001 to 32 bits would
  // give 1, the index of an unrelated interface.
  if (ifIndex == 0 || ifIndex > 0xFFFFFFFFull) return false;
  *index = static_cast<InterfaceIndex>(ifIndex);
  return true;
}

class ConfiguratorForEngine : public WireGuardNetworkConfigurator {
 public:
  ConfiguratorForEngine(LogSink logSink, NetcfgBackends backends) : netcfg_(std::move(logSink), std::move(backends)) {}

  bool refreshBypassRoute(const std::string& target, std::uint64_t tunnelIfIndex) override {
    InterfaceIndex index = 0;
    // The && keeps an unusable identifier from reaching the configurator; the caller just sees
    // false, as for a failed refresh.
    return toInterfaceIndex(tunnelIfIndex, &index) && netcfg_.refreshBypassRoute(target, index);
  }
  bool bypassRouteInPlace(const std::string& target, std::uint64_t tunnelIfIndex) override {
    InterfaceIndex index = 0;
    return toInterfaceIndex(tunnelIfIndex, &index) && netcfg_.bypassRouteInPlace(target, index);
  }
  bool addNoPathDrop(const std::string& target) override { return netcfg_.addNoPathDrop(target); }
  void removeNoPathDrop(const std::string& target) override { netcfg_.removeNoPathDrop(target); }
  bool apply(std::uint64_t tunnelIfIndex, const NetworkSettings& settings) override {
    InterfaceIndex index = 0;
    return toInterfaceIndex(tunnelIfIndex, &index) && netcfg_.apply(index, settings);
  }
  bool reapply(std::uint64_t tunnelIfIndex, const NetworkSettings& settings) override {
    InterfaceIndex index = 0;
    return toInterfaceIndex(tunnelIfIndex, &index) && netcfg_.reapply(index, settings);
  }
  void warnRoutingLoops(const std::vector<std::string>& targets, std::uint64_t tunnelIfIndex) override {
    InterfaceIndex index = 0;
    // There is no result to return here, so an unusable identifier silently skips the warning.
    if (toInterfaceIndex(tunnelIfIndex, &index)) netcfg_.warnRoutingLoops(targets, index);
  }
  void teardown() override { netcfg_.teardown(); }

 private:
  NetworkConfigurator netcfg_;
};

}  // namespace

WireGuardEngineSystem defaultWireGuardEngineSystem(const LogSink& logSink, NetcfgBackends backends) {
  WireGuardEngineSystem system;
  LogSink adapterLog = logSink;
  system.loadLibrary = platform::makeWireGuardGoLoader(
      platform::defaultWireGuardGoSearchDirs(), [adapterLog](std::string_view line) {
        if (adapterLog) adapterLog("wgapi: adapter: " + std::string(line));
      });
  system.makeNetworkConfigurator = [backends](LogSink sink) -> std::unique_ptr<WireGuardNetworkConfigurator> {
    // `backends` is copied, not moved, because the factory may run again for a later adapter.
    return std::make_unique<ConfiguratorForEngine>(std::move(sink), backends);
  };
  auto net = backends.net;
  system.automaticMtu = [net](std::uint64_t ifIndex) -> std::uint32_t {
    InterfaceIndex index = 0;
    // An unusable identifier gives 0, the same answer as having no physical default route.
    return toInterfaceIndex(ifIndex, &index) ? NetworkConfigurator::automaticMtu(index, *net) : 0;
  };
  system.getInterfaceMtu = [net](std::uint64_t ifIndex, unsigned* mtu) {
    InterfaceIndex index = 0;
    if (!toInterfaceIndex(ifIndex, &index)) return ENODEV;
    platform::Ipv4InterfaceInfo info;
    // On an error `*mtu` is left untouched, so callers must check the result before reading it.
    if (int err = net->getIpv4Interface(index, &info); err != 0) return err;
    *mtu = info.mtu;
    return 0;
  };
  system.setInterfaceMtu = [net](std::uint64_t ifIndex, unsigned mtu) {
    InterfaceIndex index = 0;
    if (!toInterfaceIndex(ifIndex, &index)) return ENODEV;
    return net->setMtu(index, mtu);
  };
  system.openServiceManager = [](std::unique_ptr<platform::ServiceManager>* manager) {
    return platform::openSystemdServiceManager(manager);
  };
  system.now = [] { return std::chrono::steady_clock::now(); };
  system.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  system.renewalPause = [] {
    // The generator is shared by all engines in the process and is not thread-safe, hence the lock
    // around each draw.
    static std::mutex mutex;
    static std::minstd_rand random{std::random_device{}()};
    std::lock_guard lock(mutex);
    // Both bounds are included: 150 to 650 ms.
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 650)(random));
  };
  return system;
}

WireGuardEngineSystem defaultWireGuardEngineSystem(const LogSink& logSink) {
  // The MTU callbacks keep using the network layer of these backends, even after the factory below
  // is replaced.
  WireGuardEngineSystem system = defaultWireGuardEngineSystem(logSink, NetcfgBackends::system());
  // Each tunnel's DNS backend is the one chosen when it starts.
  system.makeNetworkConfigurator = [](LogSink sink) -> std::unique_ptr<WireGuardNetworkConfigurator> {
    // Must come before the sink is moved into the configurator on the next line.
    NetcfgBackends backends = NetcfgBackends::forTunnel(sink);
    return std::make_unique<ConfiguratorForEngine>(std::move(sink), std::move(backends));
  };
  return system;
}

WireGuardEngine::WireGuardEngine(LogSink logSink)
    : WireGuardEngine(logSink, defaultWireGuardEngineSystem(logSink)) {}

}  // namespace tunnelsvc
