/*
 * Puts a NetworkConfigurator behind the TunnelNetworkConfig interface. The class sits in an
 * unnamed namespace, so other code gets it only through the factory function at the end. Calls are
 * forwarded with arguments and results unchanged, and all state kept between them lives in the one
 * configurator the object owns.
 */
#include "tunnel_service/engines/ssh/tunnel_network_config.h"
#include "tunnel_service/netcfg/netcfg_backends.h"
#include "tunnel_service/netcfg/network_configurator.h"

namespace tunnelsvc {
namespace {

class SystemTunnelNetworkConfig final : public TunnelNetworkConfig {
 public:
  // One sink serves both the configurator and the backends made for it, so their lines land in the
  // same log.
  explicit SystemTunnelNetworkConfig(const LogSink& log) : configurator_(log, NetcfgBackends::forTunnel(log)) {}
  bool apply(InterfaceIndex tunnel, const NetworkSettings& settings) override {
    return configurator_.apply(tunnel, settings);
  }
  bool reapply(InterfaceIndex tunnel, const NetworkSettings& settings) override {
    return configurator_.reapply(tunnel, settings);
  }
  void teardown() override { configurator_.teardown(); }
  bool addBypassRoute(const std::string& target, InterfaceIndex tunnel) override {
    return configurator_.addBypassRoute(target, tunnel);
  }
  bool refreshBypassRoute(const std::string& target, InterfaceIndex tunnel) override {
    return configurator_.refreshBypassRoute(target, tunnel);
  }
  void warnRoutingLoops(const std::vector<std::string>& targets, InterfaceIndex tunnel) override {
    configurator_.warnRoutingLoops(targets, tunnel);
  }

 private:
  NetworkConfigurator configurator_;
};

}  // namespace

std::unique_ptr<TunnelNetworkConfig> makeSystemTunnelNetworkConfig(LogSink log) {
  return std::make_unique<SystemTunnelNetworkConfig>(log);
}

}  // namespace tunnelsvc
