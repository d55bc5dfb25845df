#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The tunnelsvc program started by a test, with its output collected. The
// destructor kills it (by its pid) if it is still running.
class ServiceProcess {
 public:
  // `env` entries override the test's environment; an empty value removes the variable.
  ServiceProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Waits until the output contains `part`.
  bool waitForOutput(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Exit code once the process ended; nullopt on time-out (the process is then killed).
  std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void sendSignal(int signo);
  const std::string& output() const { return output_; }

 private:
  bool pump(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string output_;
  bool exited_ = false;
};

}  // namespace testsupport
