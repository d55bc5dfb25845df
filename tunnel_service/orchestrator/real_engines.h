#pragma once

#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/orchestrator/engine_ops.h"

namespace tunnelsvc {

// The engines the service runs: the SSH tunnel engine, the WireGuard engine
// and, created at start, the physical path monitor over rtnetlink; each gets
// its own copy of `logSink`.
OrchestratorEngines makeRealEngines(const LogSink& logSink);

}  // namespace tunnelsvc
