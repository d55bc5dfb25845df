#pragma once

#include <memory>

#include "platform/netlink/net_layer.h"
#include "platform/resolved/dns_backend.h"

namespace tunnelsvc {

// Environment overrides of the resolver backend, for tests and unusual installs:
// the D-Bus address of the resolver (default: the system bus) and the rule record
// file (default: under /run).
inline constexpr const char* kResolvedBusAddressEnv = "ORBELAN_RESOLVED_BUS_ADDRESS";
inline constexpr const char* kResolvedRuleRecordEnv = "ORBELAN_RESOLVED_RULE_RECORD";

// The operating-system layers the network configurator works through. Tests hand in
// fakes (tests/support/fake_net_layer.h, tests/support/fake_dns_backend.h).
struct NetcfgBackends {
  std::shared_ptr<platform::NetLayer> net;
  std::shared_ptr<platform::DnsBackend> dns;

  // rtnetlink and systemd-resolved on the system bus, rule record under /run,
  // unless the environment overrides above are set.
  static NetcfgBackends system();
};

}  // namespace tunnelsvc
