#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tunnel_service/ipc/message.h"
#include "tunnel_service/ipc/server/request_pass.h"
#include "tunnel_service/logging/log_sink.h"

namespace tunnelsvc {

// Told of every change of tunnel state: state name, generation, error code.
using StateChangedCallback =
    std::function<void(const std::string& state, std::uint64_t generation, const std::string& error)>;

// Hands an event to the current pipe server; drops it when none exists.
using EventPoster = std::function<void(const Message& event)>;

// What the service host needs of the orchestrator: its life cycle and the stop
// that the pipe's client-gone callback asks for.
class RuntimeOrchestrator {
 public:
  virtual ~RuntimeOrchestrator() = default;
  // Called once, before start, with a callable that ends the service.
  virtual void setShutdownCallback(std::function<void()> callback) = 0;
  virtual bool start() = 0;
  // Joins the orchestrator's threads; never called from them.
  virtual void shutdown() = 0;
  virtual void requestStop(const std::string& reason) = 0;
};

// The pieces the host builds its runtime from. The orchestrator, the request
// handling and the name-resolution rule clean-up plug in here, so the host
// does not change when they do (see runtime_parts.cpp).
struct ServiceRuntimeParts {
  // Picks how DNS settings reach the system (the resolver service, or the
  // resolver file when the service is unreachable) and logs the choice.
  std::function<void(const LogSink& log)> chooseDnsBackend;
  // Removes a name-resolution rule left by an earlier run; lines go to the sink.
  std::function<void(const LogSink& log)> removeStaleDnsRoutingRule;
  // Removes routes and addresses with the service's mark that a crashed run left.
  std::function<void(const LogSink& log)> removeLeftoverNetworkState;
  // The orchestrator's state-change callback, posting "stateChanged" events.
  std::function<StateChangedCallback(EventPoster post, LogSink log)> makeStatePublisher;
  std::function<std::unique_ptr<RuntimeOrchestrator>(LogSink log, StateChangedCallback onState)>
      makeOrchestrator;
  // The pipe's request handler over the orchestrator made just before.
  std::function<IpcRequestHandler(RuntimeOrchestrator& orchestrator, LogSink log)> makeRequestHandler;
};

// The parts the program runs with.
ServiceRuntimeParts defaultRuntimeParts();

}  // namespace tunnelsvc
