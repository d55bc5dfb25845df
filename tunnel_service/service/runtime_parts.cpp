// The one place where the program picks its runtime parts. The orchestrator,
// the request handler and the name-resolution rule clean-up replace the
// stand-ins here when they land.
#include "tunnel_service/service/service_runtime.h"
#include "tunnel_service/service/stand_in_runtime.h"

namespace tunnelsvc {

ServiceRuntimeParts defaultRuntimeParts() { return standInRuntimeParts(); }

}  // namespace tunnelsvc
