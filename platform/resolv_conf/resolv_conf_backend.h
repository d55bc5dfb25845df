#pragma once

#include <memory>
#include <string>

#include "platform/resolved/dns_backend.h"

namespace platform {

inline constexpr const char* kDefaultResolvConfPath = "/etc/resolv.conf";
inline constexpr const char* kDefaultResolvConfSavedPath = "/run/orbelan/resolv.conf.original";

// DNS settings for machines without systemd-resolved: while a link has the
// catch-all rule ("~." with the default-route flag) and name servers, the resolver
// file names exactly those servers, so every name goes to the tunnel. The file as
// it was (content and mode, or a symbolic link's target, or its absence) is saved
// first, under /run, and put back byte for byte when the rule or the servers go,
// or at the next start after a crash.
std::shared_ptr<DnsBackend> makeResolvConfBackend(const std::string& resolvConfPath = kDefaultResolvConfPath,
                                                  const std::string& savedPath = kDefaultResolvConfSavedPath,
                                                  const std::string& recordPath = {});

}  // namespace platform
