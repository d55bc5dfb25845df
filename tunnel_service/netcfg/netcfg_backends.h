#pragma once

#include <memory>

#include "platform/netlink/net_layer.h"
#include "platform/resolved/dns_backend.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/netcfg/system_dns_choice.h"

namespace tunnelsvc {

// Environment overrides of the resolver backend, for tests and unusual installs:
// the D-Bus address of the resolver (default: the system bus) and the rule record
// file (default: under /run).
inline constexpr const char* kResolvedBusAddressEnv = "ORBELAN_RESOLVED_BUS_ADDRESS";
inline constexpr const char* kResolvedRuleRecordEnv = "ORBELAN_RESOLVED_RULE_RECORD";
// The resolver file and where its original is saved, for machines without the resolver.
inline constexpr const char* kResolvConfPathEnv = "ORBELAN_RESOLV_CONF";
inline constexpr const char* kResolvConfSavedEnv = "ORBELAN_RESOLV_CONF_SAVED";

// The operating-system layers the network configurator works through. Tests hand in
// fakes (tests/support/fake_net_layer.h, tests/support/fake_dns_backend.h).
struct NetcfgBackends {
  std::shared_ptr<platform::NetLayer> net;
  std::shared_ptr<platform::DnsBackend> dns;

  // rtnetlink and the DNS backend chosen by chooseSystemDns (systemd-resolved on the
  // system bus until one was chosen), rule record under /run, unless the environment
  // overrides above are set.
  static NetcfgBackends system();

  // rtnetlink and the DNS backend of a tunnel that starts now: the choice, made
  // again first when the bus did not answer it last time (SystemDnsChoice::forTunnel).
  static NetcfgBackends forTunnel(const LogSink& log);

  // Chooses, at the service's start, how DNS settings reach the system:
  // systemd-resolved when it answers on the bus, else the resolver file. Returns
  // the chosen backend; `log` receives the warning of a silent bus, what the
  // resolver-file backend decides and the backend's name.
  static std::shared_ptr<platform::DnsBackend> chooseSystemDns(const LogSink& log = {});
  // The backend chosen so far; empty before.
  static std::shared_ptr<platform::DnsBackend> chosenSystemDns();
  // The process's choice, at the paths the environment gives.
  static SystemDnsChoice& systemDnsChoice();

  // The resolver-file backend at its configured paths, whichever one is chosen:
  // a file left by a run without the resolver is put back also once the
  // resolver answers.
  static std::shared_ptr<platform::DnsBackend> resolvConfBackend(const LogSink& log = {});
};

}  // namespace tunnelsvc
