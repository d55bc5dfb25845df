#pragma once

#include "platform/netlink/net_layer.h"
#include "tunnel_service/logging/log_sink.h"

namespace tunnelsvc {

// Removes the routes and addresses that carry the service's mark. Called at start,
// before any tunnel of this run exists, so everything marked was left by a run that
// ended without its teardown (a crash or kill -9). Each removal is logged.
void removeLeftoverNetworkState(const LogSink& log, platform::NetLayer& net);

}  // namespace tunnelsvc
