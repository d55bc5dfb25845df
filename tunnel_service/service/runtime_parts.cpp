// The one place where the program picks its runtime parts: the orchestrator
// over the real engines, its request handling and state publisher, and the
// clean-up of a name-resolution rule left by an earlier run.
#include "tunnel_service/netcfg/network_configurator.h"
#include "tunnel_service/orchestrator/runtime_binding.h"
#include "tunnel_service/service/service_runtime.h"
#include "tunnel_service/service/stand_in_runtime.h"

namespace tunnelsvc {

ServiceRuntimeParts defaultRuntimeParts() {
  ServiceRuntimeParts parts = standInRuntimeParts();
  bindOrchestratorRuntime(parts);
  parts.removeStaleNrptRule = [](const LogSink& log) { NetworkConfigurator::removeStaleNrptRule(log); };
  return parts;
}

}  // namespace tunnelsvc
