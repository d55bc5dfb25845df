#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct CommandResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// Runs argv (no shell) and collects its output.
CommandResult runCommand(const std::vector<std::string>& argv);

// A network namespace owned by one test: created with a name unique to this
// process, removed (with everything inside it) when the object goes away.
class TestNetns {
 public:
  explicit TestNetns(const std::string& tag);
  ~TestNetns();
  TestNetns(const TestNetns&) = delete;
  TestNetns& operator=(const TestNetns&) = delete;

  const std::string& name() const { return name_; }
  bool ok() const { return ok_; }

  // Runs argv inside the namespace (`ip netns exec <name> ...`).
  CommandResult exec(const std::vector<std::string>& argv) const;
  // Runs `ip <args...>` inside the namespace; returns its output, empty on failure.
  CommandResult ip(const std::vector<std::string>& args) const;

  // Addresses and routes of every table, sorted, for before/after comparisons.
  std::string dumpAddressesAndRoutes() const;

  // File descriptor of the namespace (for setns), or -1.
  int fd() const { return fd_; }

 private:
  std::string name_;
  int fd_ = -1;
  bool ok_ = false;
};

// Moves the calling thread into a namespace for its lifetime and back afterwards.
// Threads the calling thread starts meanwhile inherit the namespace.
class ScopedNetnsEntry {
 public:
  explicit ScopedNetnsEntry(const TestNetns& ns);
  ~ScopedNetnsEntry();
  ScopedNetnsEntry(const ScopedNetnsEntry&) = delete;
  ScopedNetnsEntry& operator=(const ScopedNetnsEntry&) = delete;
  bool ok() const { return ok_; }

 private:
  int original_ = -1;
  bool ok_ = false;
};

// Joins two namespaces with a veth pair: `aIf` in `a` with `aCidr`, `bIf` in `b`
// with `bCidr`; both ends up.
bool linkWithVeth(const TestNetns& a, const std::string& aIf, const std::string& aCidr,
                  const TestNetns& b, const std::string& bIf, const std::string& bCidr);

// A name unique to this process and call, at most `maxLen` characters
// (interface names allow 15): prefix + pid + counter.
std::string uniqueName(const std::string& prefix, size_t maxLen = 15);

}  // namespace testsupport
