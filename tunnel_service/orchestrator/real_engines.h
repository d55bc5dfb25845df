#pragma once

#include <memory>

#include "tunnel_service/engines/wireguard/wireguard_engine_system.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/orchestrator/engine_ops.h"

namespace tunnelsvc {

// The engines the service runs: the SSH tunnel engine, the WireGuard engine
// and, created at start, the physical path monitor over rtnetlink; each gets
// its own copy of `logSink`.
OrchestratorEngines makeRealEngines(const LogSink& logSink);

// The WireGuard engine of makeRealEngines over the given system (there: the
// default one).
std::unique_ptr<WireGuardEngineOps> makeRealWireGuardEngine(const LogSink& logSink, WireGuardEngineSystem system);

}  // namespace tunnelsvc
