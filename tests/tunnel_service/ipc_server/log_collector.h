#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tunnel_service/logging/log_sink.h"

namespace testsupport {

// Collects log lines from any thread; tests wait for a line or read them all.
class LogCollector {
 public:
  tunnelsvc::LogSink sink();
  std::vector<std::string> lines() const;
  bool contains(const std::string& part) const;
  size_t count(const std::string& part) const;
  // Waits until a line containing `part` has been logged.
  bool waitFor(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
