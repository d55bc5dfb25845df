#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tunnel_service/logging/local_time.h"
#include "tunnel_service/logging/service_log.h"

namespace tunnelsvc::testing {

// A clock the test sets; queued times are handed out first, one per reading.
class FakeClock {
 public:
  void set(LocalTime t) {
    std::lock_guard guard(mutex_);
    now_ = t;
  }
  void queue(LocalTime t) {
    std::lock_guard guard(mutex_);
    queued_.push_back(t);
  }
  LocalTime read() {
    std::lock_guard guard(mutex_);
    if (!queued_.empty()) {
      const LocalTime t = queued_.front();
      queued_.pop_front();
      return t;
    }
    return now_;
  }

 private:
  std::mutex mutex_;
  LocalTime now_{2026, 12, 16, 10, 20, 30, 456};
  std::deque<LocalTime> queued_;
};

// Collects what the log prints.
class CapturedOutput {
 public:
  void add(std::string_view text) {
    std::lock_guard guard(mutex_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct LogHarness {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<CapturedOutput> console = std::make_shared<CapturedOutput>();
  std::shared_ptr<CapturedOutput> debugger = std::make_shared<CapturedOutput>();

  ServiceLogEnvironment environment() const {
    ServiceLogEnvironment env;
    env.localTime = [c = clock] { return c->read(); };
    env.writeConsole = [c = console](std::string_view text) { c->add(text); };
    env.writeDebugger = [c = debugger](std::string_view text) { c->add(text); };
    return env;
  }
};

// A fresh folder under /tmp (root-owned, so the ownership walk accepts it),
// removed with everything inside when the object goes away.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = "/tmp/logcodec-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Lines of a log file, each without its CR LF; empty when the file is missing.
inline std::vector<std::string> readLogLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string content = buffer.str();
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The message part of a file line (after "[TUNNELSVC] ").
inline std::string messageOf(const std::string& line) {
  const std::string tag = "[TUNNELSVC] ";
  const std::size_t at = line.find(tag);
  return at == std::string::npos ? line : line.substr(at + tag.size());
}

}  // namespace tunnelsvc::testing
