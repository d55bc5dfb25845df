#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tunnel_service/ipc/message.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/orchestrator/orchestrator.h"

namespace tunnelsvc {

// "stateChanged" with state, generation and, when not empty, error.
Message buildStateChangedEvent(const std::string& state, std::uint64_t generation, const std::string& error);

// The orchestrator's state callback: posts each change as a "stateChanged"
// event through `postEvent` (which drops it while no pipe server exists) and
// logs "state -> <state> gen=<generation>[ reason=<error>]".
Orchestrator::StateChangedCallback makeStateChangedPublisher(std::function<void(const Message& event)> postEvent,
                                                             LogSink log);

}  // namespace tunnelsvc
