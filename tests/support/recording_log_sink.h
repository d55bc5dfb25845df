#pragma once

// Collects the lines written to a log sink, for checks on exact log texts.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tunnel_service/logging/log_sink.h"

namespace testsupport {

class RecordingLogSink {
 public:
  // A sink that appends to this recorder; it may outlive nothing but the recorder.
  tunnelsvc::LogSink sink() {
    auto state = state_;
    return [state](const std::string& line) {
      std::lock_guard lock(state->mutex);
      state->lines.push_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
  }
  void clear() {
    std::lock_guard lock(state_->mutex);
    state_->lines.clear();
  }
  // Lines that start with `prefix`.
  std::vector<std::string> startingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : lines())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  bool has(const std::string& line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  size_t count(const std::string& prefix) const { return startingWith(prefix).size(); }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testsupport
