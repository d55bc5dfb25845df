#pragma once

// Where the manager channel writes its log lines and governed events.

#include <functional>
#include <string>

namespace orbelan::net {

enum class ChannelLogLevel { info, success, warning, error };

struct ChannelLog {
  std::function<void(ChannelLogLevel, const std::string&)> line;
  // event name, level, error kind ("" when none); tag "grpc".
  std::function<void(const std::string&, ChannelLogLevel, const std::string&)> event;

  void write(ChannelLogLevel level, const std::string& text) const {
    if (line) line(level, text);
  }
  void governed(const std::string& name, ChannelLogLevel level, const std::string& errorKind = {}) const {
    if (event) event(name, level, errorKind);
  }
};

}  // namespace orbelan::net
