// Starts programs and stops only those it started. A process is known by its pid and
// its start time, so a pid the system has since given to another process is never
// signalled; the list lives in a record file so that a later run can still stop
// what an earlier one started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct TrackedProcess {
  pid_t pid = 0;
  unsigned long long startTime = 0;  // clock ticks since boot, as /proc/<pid>/stat says

  friend bool operator==(const TrackedProcess&, const TrackedProcess&) = default;
};

// The start time of a live (or not yet reaped) process; nothing when there is none.
std::optional<unsigned long long> processStartTime(pid_t pid);

// True when no process `pid` runs any more: it is gone, or only a zombie is left.
bool processEnded(pid_t pid);

class ProcessTracker {
 public:
  virtual ~ProcessTracker() = default;
  // Starts argv[0] with argv (no shell, no elevation) and records it. 0 or an errno.
  virtual int start(const std::vector<std::string>& argv, TrackedProcess* started) = 0;
  // SIGTERM to every recorded process still running, SIGKILL to those still there
  // after `grace`; all are reaped and the record emptied. Returns how many were running.
  virtual int stopAll(std::chrono::milliseconds grace) = 0;
  virtual std::vector<TrackedProcess> tracked() const = 0;
};

std::unique_ptr<ProcessTracker> makeProcessTracker(std::string recordPath);

}  // namespace platform
