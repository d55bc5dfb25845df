// What this runner added to the resolver's links, kept in its runtime folder so that
// removal and repair take away only these entries, also after a restart.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace runner::dns {

struct RecordedRule {
  unsigned link = 0;
  std::string domain;                // normalised (".example.com")
  bool routingDomainAdded = false;   // the link did not hold the routing domain before
  std::set<std::string> servers;       // every server the rule names
  std::set<std::string> serversAdded;  // those the link did not hold before: ours to take away

  friend bool operator==(const RecordedRule&, const RecordedRule&) = default;
};

class RuleRecord {
 public:
  explicit RuleRecord(std::string path) : path_(std::move(path)) {}

  // A missing file is an empty record; unreadable lines are skipped.
  std::vector<RecordedRule> load() const;
  // Writes atomically (owner-only); false when the folder or file cannot be written.
  bool save(const std::vector<RecordedRule>& rules) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace runner::dns
