// Name lookup of exclude hosts: an interface, so tests answer for the system.
#pragma once

#include <optional>
#include <string>

#include "app/kit/future.h"
#include "app/shared/modules/connection/allowed_ips/ipv4.h"

namespace connection {

struct HostResolution {
  std::optional<IPAddress> address;  // empty on failure
  std::string error;                 // "Could not resolve hostname: <host>" on failure
};

class ExcludeHostResolver {
 public:
  virtual ~ExcludeHostResolver() = default;
  // The first IPv4 address of the answer; never throws.
  virtual kit::Task<HostResolution> resolve(std::string host) = 0;
};

// The system's lookup (getaddrinfo, IPv4) on a worker thread; the answer comes back on the loop.
class SystemHostResolver final : public ExcludeHostResolver {
 public:
  kit::Task<HostResolution> resolve(std::string host) override;
};

}  // namespace connection
