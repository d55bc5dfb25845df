#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tunnel_service/config/network_settings.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/netcfg/interface_luid.h"

namespace tunnelsvc {

// What the SSH engine needs of the network configurator of its adapter.
class TunnelNetworkConfig {
 public:
  virtual ~TunnelNetworkConfig() = default;
  virtual bool apply(InterfaceLuid tunnel, const NetworkSettings& settings) = 0;
  virtual bool reapply(InterfaceLuid tunnel, const NetworkSettings& settings) = 0;
  virtual void teardown() = 0;
  virtual bool addBypassRoute(const std::string& target, InterfaceLuid tunnel) = 0;
  virtual bool refreshBypassRoute(const std::string& target, InterfaceLuid tunnel) = 0;
  virtual void warnRoutingLoops(const std::vector<std::string>& targets, InterfaceLuid tunnel) = 0;
};

using TunnelNetworkConfigFactory = std::function<std::unique_ptr<TunnelNetworkConfig>(LogSink log)>;

// The system's network configurator.
std::unique_ptr<TunnelNetworkConfig> makeSystemTunnelNetworkConfig(LogSink log);

}  // namespace tunnelsvc
