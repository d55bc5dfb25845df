#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wireguard/service_manager.h"
#include "platform/wireguard/wireguard_module.h"
#include "tunnel_service/config/network_settings.h"
#include "tunnel_service/logging/log_sink.h"

namespace tunnelsvc {

// What the WireGuard engine needs of a network configurator, in the order it
// calls them. One per open adapter.
class WireGuardNetworkConfigurator {
 public:
  virtual ~WireGuardNetworkConfigurator() = default;
  virtual bool refreshBypassRoute(const std::string& target, std::uint64_t tunnelIfIndex) = 0;
  // Whether the system's table holds the bypass route through the current physical path.
  virtual bool bypassRouteInPlace(const std::string& target, std::uint64_t tunnelIfIndex) = 0;
  // Packets to `target` are dropped while no bypass route to it exists.
  virtual bool addNoPathDrop(const std::string& target) = 0;
  virtual void removeNoPathDrop(const std::string& target) = 0;
  virtual bool apply(std::uint64_t tunnelIfIndex, const NetworkSettings& settings) = 0;
  virtual bool reapply(std::uint64_t tunnelIfIndex, const NetworkSettings& settings) = 0;
  virtual void warnRoutingLoops(const std::vector<std::string>& targets, std::uint64_t tunnelIfIndex) = 0;
  virtual void teardown() = 0;
};

// Everything outside the engine that it talks to. The service uses
// `defaultWireGuardEngineSystem`; tests replace parts of it.
struct WireGuardEngineSystem {
  platform::WireGuardModuleLoader loadLibrary;
  std::function<std::unique_ptr<WireGuardNetworkConfigurator>(LogSink logSink)> makeNetworkConfigurator;
  // Automatic MTU for the tunnel: 0 when there is no physical default route.
  std::function<std::uint32_t(std::uint64_t tunnelIfIndex)> automaticMtu;
  // The tunnel interface's IPv4 MTU; 0 or an errno value.
  std::function<int(std::uint64_t tunnelIfIndex, unsigned* mtu)> getInterfaceMtu;
  std::function<int(std::uint64_t tunnelIfIndex, unsigned mtu)> setInterfaceMtu;
  // Connects to the system's service manager; 0 or an errno value.
  std::function<int(std::unique_ptr<platform::ServiceManager>* manager)> openServiceManager;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // A random pause of a few hundred ms before a peer is renewed once more: our
  // handshake then leaves the beat of the peer's own retries.
  std::function<std::chrono::milliseconds()> renewalPause;
};

}  // namespace tunnelsvc
