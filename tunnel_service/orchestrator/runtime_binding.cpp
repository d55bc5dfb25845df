/*
 * Connects the orchestrator to the service host. bindOrchestratorRuntime() stores three factories:
 * one makes the state publisher, one the runtime that owns the orchestrator, and one the request
 * handler. The runtime must exist before the handler, which works directly on the orchestrator
 * inside it. Life-cycle calls from the host are passed straight through to that orchestrator.
 */
#include "tunnel_service/orchestrator/runtime_binding.h"

#include <memory>
#include <utility>

#include "tunnel_service/ipc/reply_builders.h"
#include "tunnel_service/logging/log.h"
#include "tunnel_service/orchestrator/real_engines.h"
#include "tunnel_service/request_handling/request_handler.h"
#include "tunnel_service/request_handling/state_changed_publisher.h"

namespace tunnelsvc {

// `log` is copied into both arguments, not moved: the order in which arguments are evaluated is
// not fixed, so a move could leave makeRealEngines() with an emptied sink.
OrchestratorRuntime::OrchestratorRuntime(LogSink log, StateChangedCallback onState)
    : orchestrator_(log, std::move(onState), makeRealEngines(log)) {}

OrchestratorRuntime::OrchestratorRuntime(LogSink log, StateChangedCallback onState, OrchestratorEngines engines)
    : orchestrator_(std::move(log), std::move(onState), std::move(engines)) {}

void OrchestratorRuntime::setShutdownCallback(std::function<void()> callback) {
  orchestrator_.setShutdownCallback(std::move(callback));
}

bool OrchestratorRuntime::start() { return orchestrator_.start(); }

void OrchestratorRuntime::shutdown() { orchestrator_.shutdown(); }

void OrchestratorRuntime::requestStop(const std::string& reason) { orchestrator_.requestStop(reason); }

void bindOrchestratorRuntime(ServiceRuntimeParts& parts) {
  parts.makeStatePublisher = [](EventPoster post, LogSink log) -> StateChangedCallback {
    return makeStateChangedPublisher(std::move(post), std::move(log));
  };
  parts.makeOrchestrator = [](LogSink log, StateChangedCallback onState) -> std::unique_ptr<RuntimeOrchestrator> {
    return std::make_unique<OrchestratorRuntime>(std::move(log), std::move(onState));
  };
  parts.makeRequestHandler = [](RuntimeOrchestrator& runtime, LogSink log) -> IpcRequestHandler {
    // The cast gives null for a runtime of another type, and the handler then answers each request
    // with an error instead of failing at start.
    auto* ours = dynamic_cast<OrchestratorRuntime*>(&runtime);
    if (ours == nullptr) {
      // Bound together with makeOrchestrator above; anything else is a wiring fault.
      return [](const Message&) { return makeErrorResponse("notImplemented"); };
    }
    // Shared ownership lets copies of the returned callable use one RequestHandler, which lives
    // until the last copy is gone.
    auto handler = std::make_shared<RequestHandler>(
        ours->orchestrator(),
        ServiceLogControl{std::move(log), [](const std::string& folder) { setLogPath(folder); },
                          [](bool enabled) { setLoggingEnabled(enabled); }});
    return [handler](const Message& request) { return handler->handle(request); };
  };
}

}  // namespace tunnelsvc
