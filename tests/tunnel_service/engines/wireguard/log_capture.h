#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tunnel_service/logging/log_sink.h"

namespace tunnelsvc::testing {

// A log sink that keeps every line for the test to look at.
class LogCapture {
 public:
  LogSink sink() {
    auto lines = lines_;
    auto lock = lock_;
    return [lines, lock](const std::string& line) {
      std::lock_guard l(*lock);
      lines->push_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard l(*lock_);
    return *lines_;
  }
  // Every line, one per line, for failure messages.
  std::string text() const {
    std::string all;
    for (auto& l : lines()) all += l + "\n";
    return all;
  }
  bool contains(const std::string& line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  int countPrefix(const std::string& prefix) const {
    int n = 0;
    for (auto& l : lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
};

}  // namespace tunnelsvc::testing
