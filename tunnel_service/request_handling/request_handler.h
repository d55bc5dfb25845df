#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tunnel_service/ipc/message.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/orchestrator/orchestrator.h"

namespace tunnelsvc {

// The service log operations that requests reach.
struct ServiceLogControl {
  LogSink log;  // the service's log sink
  std::function<void(const std::string& folder)> setLogPath;
  std::function<void(bool enabled)> setLoggingEnabled;
};

// Answers every well-formed request of the pipe client with exactly one reply.
// Requests that change the tunnel are acknowledged once the orchestrator has
// queued them; the outcome follows as "stateChanged" events. Runs on the pipe
// server's thread; the orchestrator must outlive it.
class RequestHandler {
 public:
  RequestHandler(Orchestrator& orchestrator, ServiceLogControl log);

  Message handle(const Message& request) const;

 private:
  Message applyConfig(const Message& request) const;
  Message applyWireGuardConfig(const Message& request, std::uint64_t generation) const;
  Message streamState(const Message& request) const;
  Message stop(const Message& request) const;
  Message getState() const;
  Message getStats() const;
  Message setLogPath(const Message& request) const;
  Message setLoggingEnabled(const Message& request) const;
  Message getPublicKey() const;
  void log(const std::string& line) const;

  Orchestrator& orchestrator_;
  ServiceLogControl log_;
};

}  // namespace tunnelsvc
