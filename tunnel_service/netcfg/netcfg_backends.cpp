#include "tunnel_service/netcfg/netcfg_backends.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/resolv_conf/resolv_conf_backend.h"

namespace tunnelsvc {
namespace {

std::string environmentText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string environmentOr(const char* name, const char* fallback) {
  std::string value = environmentText(name);
  return value.empty() ? fallback : value;
}

std::mutex chosenMutex;
std::shared_ptr<platform::DnsBackend> chosenDns;  // one for the process, so its state is shared

}  // namespace

NetcfgBackends NetcfgBackends::system() {
  std::shared_ptr<platform::DnsBackend> dns;
  {
    std::lock_guard lock(chosenMutex);
    dns = chosenDns;
  }
  // Empty values select the backend's defaults.
  if (!dns) {
    dns = platform::makeResolvedBackend(environmentText(kResolvedBusAddressEnv),
                                        environmentText(kResolvedRuleRecordEnv));
  }
  return NetcfgBackends{platform::makeNetlinkLayer(), std::move(dns)};
}

std::shared_ptr<platform::DnsBackend> NetcfgBackends::chosenSystemDns() {
  std::lock_guard lock(chosenMutex);
  return chosenDns;
}

std::shared_ptr<platform::DnsBackend> NetcfgBackends::chooseSystemDns(const LogSink& log) {
  const std::string bus = environmentText(kResolvedBusAddressEnv);
  const std::string record = environmentText(kResolvedRuleRecordEnv);
  std::shared_ptr<platform::DnsBackend> dns;
  std::string hungBus;
  if (platform::resolvedReachable(bus, &hungBus)) {
    dns = platform::makeResolvedBackend(bus, record);
  } else {
    if (!hungBus.empty() && log) log("netcfg: warning: " + hungBus + "; systemd-resolved is skipped");
    dns = resolvConfBackend(log);
  }
  std::lock_guard lock(chosenMutex);
  chosenDns = dns;
  return dns;
}

std::shared_ptr<platform::DnsBackend> NetcfgBackends::resolvConfBackend(const LogSink& log) {
  return platform::makeResolvConfBackend(environmentOr(kResolvConfPathEnv, platform::kDefaultResolvConfPath),
                                         environmentOr(kResolvConfSavedEnv, platform::kDefaultResolvConfSavedPath),
                                         environmentText(kResolvedRuleRecordEnv), log);
}

}  // namespace tunnelsvc
