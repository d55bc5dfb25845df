// The one place where the program picks its runtime parts: the orchestrator
// over the real engines, its request handling and state publisher, the choice of
// DNS backend, and the clean-up of what an earlier run left behind.
#include "platform/netlink/net_layer.h"
#include "tunnel_service/netcfg/leftover_network_state.h"
#include "tunnel_service/netcfg/netcfg_backends.h"
#include "tunnel_service/netcfg/network_configurator.h"
#include "tunnel_service/orchestrator/runtime_binding.h"
#include "tunnel_service/service/service_runtime.h"
#include "tunnel_service/service/stand_in_runtime.h"

namespace tunnelsvc {

ServiceRuntimeParts defaultRuntimeParts() {
  ServiceRuntimeParts parts = standInRuntimeParts();
  bindOrchestratorRuntime(parts);
  parts.chooseDnsBackend = [](const LogSink& log) { NetcfgBackends::chooseSystemDns(log); };
  parts.removeStaleDnsRoutingRule = [](const LogSink& log) {
    NetworkConfigurator::removeStaleDnsRoutingRule(log);
    if (const std::string restored = NetcfgBackends::resolvConfBackend(log)->restoreAfterCrash();
        !restored.empty() && log) {
      log("netcfg: restored " + restored + " left changed by a previous run");
    }
  };
  parts.removeLeftoverNetworkState = [](const LogSink& log) {
    removeLeftoverNetworkState(log, *platform::makeNetlinkLayer());
  };
  return parts;
}

}  // namespace tunnelsvc
