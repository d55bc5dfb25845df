// The single-instance lock: "runner.lock" in the instance folder, taken with flock
// and held for the whole run (the kernel lets go when the process ends).
#pragma once

#include <string>
#include <variant>

namespace runner {

class InstanceLock {
 public:
  struct HeldElsewhere {};  // a running instance holds it: hand over
  struct Failed {
    std::string message;
  };
  using Outcome = std::variant<InstanceLock, HeldElsewhere, Failed>;

  static Outcome acquire(const std::string& folder);

  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace runner
