#pragma once

#include <optional>
#include <string>

#include "platform/resolved/dns_backend.h"

namespace platform {

// The small file that names the link the catch-all rule was set on. It lives under
// /run, so a reboot removes it together with the rule.
class RuleRecord {
 public:
  explicit RuleRecord(std::string path) : path_(std::move(path)) {}

  int save(const RuleLink& link) const;  // 0 or errno; replaces the file atomically
  std::optional<RuleLink> load() const;  // nothing when absent or unreadable
  int clear() const;                     // 0 also when there was no record

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform
