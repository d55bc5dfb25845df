/*
 * Declares the interface through which a tunnel's network settings and bypass routes are managed,
 * and a factory type that hands out an owned implementation. Callers depend on the base class
 * alone, so another implementation can be supplied through the factory. Each call except teardown
 * names the tunnel interface it concerns.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tunnel_service/config/network_settings.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/netcfg/interface_index.h"

namespace tunnelsvc {

// What the SSH engine needs of the network configurator of its adapter.
class TunnelNetworkConfig {
 public:
  // Virtual because implementations are deleted through a unique_ptr to this base.
  virtual ~TunnelNetworkConfig() = default;
  virtual bool apply(InterfaceIndex tunnel, const NetworkSettings& settings) = 0;
  virtual bool reapply(InterfaceIndex tunnel, const NetworkSettings& settings) = 0;
  virtual void teardown() = 0;
  virtual bool addBypassRoute(const std::string& target, InterfaceIndex tunnel) = 0;
  virtual bool refreshBypassRoute(const std::string& target, InterfaceIndex tunnel) = 0;
  virtual void warnRoutingLoops(const std::vector<std::string>& targets, InterfaceIndex tunnel) = 0;
};

using TunnelNetworkConfigFactory = std::function<std::unique_ptr<TunnelNetworkConfig>(LogSink log)>;

// The system's network configurator.
std::unique_ptr<TunnelNetworkConfig> makeSystemTunnelNetworkConfig(LogSink log);

}  // namespace tunnelsvc
