#pragma once

#include "tunnel_service/orchestrator/orchestrator.h"
#include "tunnel_service/service/service_runtime.h"

namespace tunnelsvc {

// The orchestrator as the service host runs it: over the real engines, behind
// the host's life-cycle interface.
class OrchestratorRuntime final : public RuntimeOrchestrator {
 public:
  OrchestratorRuntime(LogSink log, StateChangedCallback onState);
  OrchestratorRuntime(LogSink log, StateChangedCallback onState, OrchestratorEngines engines);

  void setShutdownCallback(std::function<void()> callback) override;
  bool start() override;
  void shutdown() override;
  void requestStop(const std::string& reason) override;

  Orchestrator& orchestrator() { return orchestrator_; }

 private:
  Orchestrator orchestrator_;
};

// Fills the host's state publisher, orchestrator and request handler with the
// real ones; the request handler reaches the process-wide service log.
void bindOrchestratorRuntime(ServiceRuntimeParts& parts);

}  // namespace tunnelsvc
