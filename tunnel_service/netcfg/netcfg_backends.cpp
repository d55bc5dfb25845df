/*
 * Supplies the pairs of network layer and DNS backend that the network configurator works through.
 * Each pair asks for a netlink layer of its own, while the DNS side goes through one process-wide
 * SystemDnsChoice set up from environment variables.
 */
#include "tunnel_service/netcfg/netcfg_backends.h"

#include <cstdlib>
#include <string>

#include "platform/resolv_conf/resolv_conf_backend.h"

namespace tunnelsvc {
namespace {

// An unset variable reads as empty text, because a std::string must not be built from a null
// pointer.
std::string environmentText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A variable that is set but empty also gives the fallback.
std::string environmentOr(const char* name, const char* fallback) {
  std::string value = environmentText(name);
  return value.empty() ? fallback : value;
}

}  // namespace

// The variables are read on the first call only; changing them later does not affect this object.
SystemDnsChoice& NetcfgBackends::systemDnsChoice() {
  // One for the process, so that every tunnel shares the chosen backend's state.
  static SystemDnsChoice choice({environmentText(kResolvedBusAddressEnv), environmentText(kResolvedRuleRecordEnv),
                                 environmentOr(kResolvConfPathEnv, platform::kDefaultResolvConfPath),
                                 environmentOr(kResolvConfSavedEnv, platform::kDefaultResolvConfSavedPath)});
  return choice;
}

NetcfgBackends NetcfgBackends::system() {
  std::shared_ptr<platform::DnsBackend> dns = systemDnsChoice().current();
  // Empty values select the backend's defaults.
  if (!dns) {
    // Reached when no backend has been chosen. The new one is not stored in the shared choice, and
    // its variables are read afresh.
    dns = platform::makeResolvedBackend(environmentText(kResolvedBusAddressEnv),
                                        environmentText(kResolvedRuleRecordEnv));
  }
  return NetcfgBackends{platform::makeNetlinkLayer(), std::move(dns)};
}

NetcfgBackends NetcfgBackends::forTunnel(const LogSink& log) {
  return NetcfgBackends{platform::makeNetlinkLayer(), systemDnsChoice().forTunnel(log)};
}

std::shared_ptr<platform::DnsBackend> NetcfgBackends::chosenSystemDns() { return systemDnsChoice().current(); }

std::shared_ptr<platform::DnsBackend> NetcfgBackends::chooseSystemDns(const LogSink& log) {
  return systemDnsChoice().chooseAtStart(log);
}

std::shared_ptr<platform::DnsBackend> NetcfgBackends::resolvConfBackend(const LogSink& log) {
  return systemDnsChoice().resolvConfBackend(log);
}

}  // namespace tunnelsvc
