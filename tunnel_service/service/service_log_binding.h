#pragma once

#include "tunnel_service/service/tunnel_service_host.h"

namespace tunnelsvc {

// The service log as the host uses it.
HostLogging serviceLogBinding();

}  // namespace tunnelsvc
