#include <fmt/format.h>

#include "tunnel_service/netcfg/failed_step.h"
#include "tunnel_service/netcfg/ipv4_text.h"
#include "tunnel_service/netcfg/network_configurator.h"
#include "tunnel_service/netcfg/service_tunnel_link.h"

namespace tunnelsvc {

bool NetworkConfigurator::applyClientAddress(InterfaceIndex tunnel, const NetworkSettings& settings) {
  auto address = parseDottedIpv4(settings.clientIp);
  if (!address) {
    log("netcfg: bad client ip " + settings.clientIp);
    return false;
  }

  // The kernel lets two links hold one address; a copy on a live link would take the
  // tunnel's traffic, so it is a failure rather than something to continue past.
  if (auto blocking = removeStaleAddressCopies(tunnel, *address)) {
    log(fmt::format("netcfg: client ip {} is in use on another interface ifIndex={}; apply failed",
                    settings.clientIp, *blocking));
    return false;
  }

  platform::AddressRow row;
  row.ifIndex = tunnel;
  row.address = *address;
  row.prefixLength = settings.prefixLength;
  int err = backends_.net->addAddress(row);
  if (err != 0 && !platform::isAlreadyExistsError(err)) {
    log(fmt::format("netcfg: CreateUnicastIpAddressEntry err={}{}", unsigned(err),
                    failedStep(fmt::format("adding address {}/{} to link {}", settings.clientIp,
                                           unsigned(row.prefixLength), tunnel),
                               err)));
    return false;
  }
  addresses_.push_back(InstalledAddress{row, err == 0});
  return true;
}

// Deletes copies of the address that a service tunnel link which is no longer up still
// holds. A copy on any other link that is up blocks the apply: its index is returned.
// A user's link that is down keeps its copy and does not block.
std::optional<unsigned> NetworkConfigurator::removeStaleAddressCopies(InterfaceIndex tunnel,
                                                                      const platform::Ipv4Bytes& address) {
  platform::NetLayer& net = *backends_.net;
  std::vector<platform::AddressRow> table;
  if (net.listAddresses(&table) != 0) return std::nullopt;
  for (const auto& row : table) {
    if (row.address != address || row.ifIndex == tunnel) continue;
    platform::LinkInfo link;
    bool readable = net.getLink(row.ifIndex, &link) == 0;
    bool up = readable && link.operUp;
    if (up) return row.ifIndex;
    if (readable && !isServiceTunnelLink(link)) {
      log(fmt::format("netcfg: client ip {} is also on interface ifIndex={}, which is down; left alone",
                      dottedIpv4(address), row.ifIndex));
      continue;
    }
    int err = net.deleteAddress(row);
    if (err == 0)
      log(fmt::format("netcfg: removed stale address from a disconnected interface, ifIndex={}", row.ifIndex));
    else if (!platform::isNotFoundError(err))
      log(fmt::format("netcfg: delete stale address err={}", unsigned(err)));
  }
  return std::nullopt;
}

}  // namespace tunnelsvc
