#include "tests/tunnel_service/ipc_server/log_collector.h"

namespace testsupport {

tunnelsvc::LogSink LogCollector::sink() {
  return [this](const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    changed_.notify_all();
  };
}

std::vector<std::string> LogCollector::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

size_t LogCollector::count(const std::string& part) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& line : lines_) {
    n += line.find(part) != std::string::npos ? 1 : 0;
  }
  return n;
}

bool LogCollector::contains(const std::string& part) const { return count(part) > 0; }

bool LogCollector::waitFor(const std::string& part, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& line : lines_) {
      if (line.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  });
}

}  // namespace testsupport
