/*
 * Recognises the service's own links by device kind and name prefix.
 */
#include "tunnel_service/netcfg/service_tunnel_link.h"

namespace tunnelsvc {

bool isServiceTunnelLink(const platform::LinkInfo& link) {
  return link.kind == "tun" && link.name.rfind(kServiceTunnelNamePrefix, 0) == 0;
}

}  // namespace tunnelsvc
