#pragma once

#include <memory>

#include "platform/netlink/net_layer.h"
#include "platform/resolved/dns_backend.h"

namespace tunnelsvc {

// The operating-system layers the network configurator works through. Tests hand in
// fakes (tests/support/fake_net_layer.h, tests/support/fake_dns_backend.h).
struct NetcfgBackends {
  std::shared_ptr<platform::NetLayer> net;
  std::shared_ptr<platform::DnsBackend> dns;

  // rtnetlink and systemd-resolved on the system bus, rule record under /run.
  static NetcfgBackends system();
};

}  // namespace tunnelsvc
