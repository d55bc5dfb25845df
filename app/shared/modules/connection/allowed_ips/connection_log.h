// Where the connection module writes its log lines and governed events; the
// application log wires itself in here.
#pragma once

#include <functional>
#include <string>

namespace connection {

enum class LogLevel { Info, Warning, Error };

struct GovernedEvent {
  std::string name;
  LogLevel level = LogLevel::Error;
  std::string tag;
  std::string errorKind;
};

struct ConnectionLog {
  std::function<void(LogLevel, const std::string& tag, const std::string& text)> line;
  std::function<void(const GovernedEvent&)> event;

  void info(const std::string& text, const std::string& tag = {}) const { write(LogLevel::Info, tag, text); }
  void warning(const std::string& text, const std::string& tag = {}) const { write(LogLevel::Warning, tag, text); }
  void error(const std::string& text, const std::string& tag = {}) const { write(LogLevel::Error, tag, text); }
  void governed(const GovernedEvent& e) const {
    if (event) event(e);
  }

 private:
  void write(LogLevel level, const std::string& tag, const std::string& text) const {
    if (line) line(level, tag, text);
  }
};

}  // namespace connection
