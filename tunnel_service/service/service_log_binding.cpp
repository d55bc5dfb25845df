#include "tunnel_service/service/service_log_binding.h"

namespace tunnelsvc {

// Until the service log is linked in, the log stays as it starts: switched off.
HostLogging serviceLogBinding() { return HostLogging{}; }

}  // namespace tunnelsvc
