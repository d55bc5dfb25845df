#pragma once

// Name look-up of the manager host, restricted to IPv4. The system resolver runs
// the blocking look-up on a worker thread and hands the answer back on the loop.

#include "app/kit/future.h"
#include "app/shared/common/logging/dns_log.h"

#include <optional>

#include <string>
#include <vector>

namespace orbelan::net {

// Dotted IPv4 addresses in the order the system gave them; a failed look-up has
// no addresses and says why (for the log, which never names the host).
struct Ipv4Lookup {
  std::vector<std::string> addresses;
  std::optional<app::DnsLookupError> error;
};

class Ipv4Resolver {
 public:
  virtual ~Ipv4Resolver() = default;
  // The addresses alone; empty when the look-up failed or found none.
  virtual kit::Task<std::vector<std::string>> resolve(std::string host) = 0;
  // The addresses, or why there are none. The default knows no reason: an empty
  // answer is a failure of kind other.
  virtual kit::Task<Ipv4Lookup> lookUp(std::string host);
};

class SystemIpv4Resolver : public Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string host) override;
  kit::Task<Ipv4Lookup> lookUp(std::string host) override;
};

// The look-up on the loop, bounded to 3 s on the kit clock; a time-out is an error
// of kind timeout.
kit::Task<Ipv4Lookup> resolveManagerIpv4List(Ipv4Resolver& resolver, std::string host);

}  // namespace orbelan::net
