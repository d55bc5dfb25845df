#pragma once

#include "tunnel_service/engines/wireguard/wireguard_engine_system.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/netcfg/netcfg_backends.h"

namespace tunnelsvc {

// The real system: `wireguard-go` from the program's folder or /usr/bin, the
// network configurator, and systemd for a conflicting service. Adapter log
// lines go to `logSink`.
WireGuardEngineSystem defaultWireGuardEngineSystem(const LogSink& logSink);
// The same with the network configurator working through `backends`.
WireGuardEngineSystem defaultWireGuardEngineSystem(const LogSink& logSink, NetcfgBackends backends);

}  // namespace tunnelsvc
