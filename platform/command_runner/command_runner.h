// Runs a program with an argument vector (no shell) and collects what it writes on
// standard output and standard error, in arrival order. Runs never block the
// caller's event loop; a run that outlives the limit is killed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

namespace platform {

struct CommandOutcome {
  enum class Status { Finished, FailedToStart, TimedOut };
  Status status = Status::Finished;
  int exitCode = 0;    // Finished: the exit status (a signal death counts as 128 + signal)
  int startError = 0;  // FailedToStart: the errno of the failed start
  std::string output;  // standard output and standard error merged

  bool succeeded() const { return status == Status::Finished && exitCode == 0; }
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // argv[0] is the program's absolute path.
  virtual QCoro::Task<CommandOutcome> run(std::vector<std::string> argv) = 0;
  virtual std::chrono::milliseconds limit() const = 0;
};

// Each run waits on a thread of its own; the task resumes on the caller's event loop.
std::unique_ptr<CommandRunner> makeProcessCommandRunner(std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace platform
