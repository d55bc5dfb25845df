#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/resolved/dns_backend.h"

namespace platform {

inline constexpr const char* kDefaultResolvConfPath = "/etc/resolv.conf";
inline constexpr const char* kDefaultResolvConfSavedPath = "/run/orbelan/resolv.conf.original";

// DNS settings for machines without systemd-resolved: while a link has the
// catch-all rule ("~." with the default-route flag) and name servers, the resolver
// file names exactly those servers, so every name goes to the tunnel. The file as
// it was (content, mode and owner, or a symbolic link's target, or its absence) is
// saved first, under /run, and put back byte for byte when the rule or the servers
// go, or at the next start after a crash; but only while the file still holds what
// the service wrote. A file another program wrote meanwhile is left alone; while
// the tunnel is up, the next write takes it as the original to put back.
// `log` receives those decisions.
std::shared_ptr<DnsBackend> makeResolvConfBackend(const std::string& resolvConfPath = kDefaultResolvConfPath,
                                                  const std::string& savedPath = kDefaultResolvConfSavedPath,
                                                  const std::string& recordPath = {},
                                                  std::function<void(const std::string&)> log = {});

}  // namespace platform
