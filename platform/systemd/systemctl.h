#pragma once

#include <string>
#include <vector>

namespace platform {

struct SystemctlResult {
  int spawnError = 0;  // errno when systemctl could not be run at all
  int exitCode = -1;   // its exit status when it ran
  std::string output;  // its standard output
  std::string errorOutput;  // its standard error (polkit's refusal, "Unit ... not loaded")
};

// Finds `program` in the absolute folders of $PATH (relative entries are
// skipped); a name with a "/" is taken as it is. Empty when not found.
std::string findInPath(const std::string& program);

// Runs `systemctl args...` without a shell and collects its output.
SystemctlResult runSystemctl(const std::vector<std::string>& args);

}  // namespace platform
