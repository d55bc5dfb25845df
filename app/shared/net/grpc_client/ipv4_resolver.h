#pragma once

// Name look-up of the manager host, restricted to IPv4. The system resolver runs
// the blocking look-up on a worker thread and hands the answer back on the loop.

#include "app/kit/future.h"

#include <string>
#include <vector>

namespace orbelan::net {

class Ipv4Resolver {
 public:
  virtual ~Ipv4Resolver() = default;
  // Dotted IPv4 addresses in the order the system gave them; empty when the look-up
  // failed or found none.
  virtual kit::Task<std::vector<std::string>> resolve(std::string host) = 0;
};

class SystemIpv4Resolver : public Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string host) override;
};

// The look-up on the loop, bounded to 3 s on the kit clock; empty on time-out.
kit::Task<std::vector<std::string>> resolveManagerIpv4List(Ipv4Resolver& resolver, std::string host);

}  // namespace orbelan::net
