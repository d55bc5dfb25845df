#pragma once

#include "tunnel_service/service/service_runtime.h"

namespace tunnelsvc {

// Stand-ins used until the orchestrator and the request handling exist:
// - the orchestrator holds no tunnel; a stop for "user" or "clientGone" ends
//   the service at once, as the real one does once its tunnel is down;
// - every request is answered ok="0" error="notImplemented";
// - state changes become "stateChanged" events with state, generation, error;
// - there is no name-resolution rule to clean up.
ServiceRuntimeParts standInRuntimeParts();

// The "stateChanged" event for one change of state.
Message makeStateChangedEvent(const std::string& state, std::uint64_t generation,
                              const std::string& error);

}  // namespace tunnelsvc
