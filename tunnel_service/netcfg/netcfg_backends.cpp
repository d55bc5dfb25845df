#include "tunnel_service/netcfg/netcfg_backends.h"

#include <cstdlib>
#include <string>

namespace tunnelsvc {
namespace {

std::string environmentText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

NetcfgBackends NetcfgBackends::system() {
  // Empty values select the backend's defaults.
  return NetcfgBackends{platform::makeNetlinkLayer(),
                        platform::makeResolvedBackend(environmentText(kResolvedBusAddressEnv),
                                                      environmentText(kResolvedRuleRecordEnv))};
}

}  // namespace tunnelsvc
