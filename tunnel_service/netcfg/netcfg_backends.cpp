#include "tunnel_service/netcfg/netcfg_backends.h"

namespace tunnelsvc {

NetcfgBackends NetcfgBackends::system() {
  return NetcfgBackends{platform::makeNetlinkLayer(), platform::makeResolvedBackend()};
}

}  // namespace tunnelsvc
