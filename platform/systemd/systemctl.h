#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

struct SystemctlResult {
  int spawnError = 0;  // errno when systemctl could not be run at all; ETIMEDOUT past the limit
  int exitCode = -1;   // its exit status when it ran
  std::string output;  // its standard output
  std::string errorOutput;  // its standard error (polkit's refusal, "Unit ... not loaded")
};

// Finds `program` in the absolute folders of $PATH (relative entries are
// skipped); a name with a "/" is taken as it is. Empty when not found.
std::string findInPath(const std::string& program);

// systemctl waits on D-Bus and polkit; one that hangs must not hold up whoever
// waits for it (the desktop start, the service's install).
inline constexpr std::chrono::milliseconds kSystemctlLimit{20000};

// Runs `systemctl args...` without a shell and collects its output. Past `limit`
// it is killed and the result is a failure with spawnError ETIMEDOUT.
SystemctlResult runSystemctl(const std::vector<std::string>& args, std::chrono::milliseconds limit = kSystemctlLimit);

}  // namespace platform
