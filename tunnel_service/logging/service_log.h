#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel_service/logging/local_time.h"

namespace tunnelsvc {

// What the log reads and writes outside itself; tests replace each part.
struct ServiceLogEnvironment {
  LocalClock localTime = systemLocalTime;
  // Console-mode lines (standard output, flushed). An empty callable drops them.
  std::function<void(std::string_view)> writeConsole;
  // Service-mode copy of each line, standing in for the debugger output
  // (standard error).
  std::function<void(std::string_view)> writeDebugger;

  ServiceLogEnvironment();
};

// The service's log: redacts every line; in console mode prints it, otherwise
// mirrors it to the debugger stand-in and appends it to a daily file in the
// folder the pipe client names. Starts switched off. Lines written before a
// folder is known wait in memory, at most kMaxPendingLines.
class ServiceLog {
 public:
  static constexpr std::size_t kMaxPendingLines = 1000;

  explicit ServiceLog(ServiceLogEnvironment environment = {});
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  void log(std::string_view message);
  // As log; while the log is off the line still goes, redacted, to standard
  // error (the journal under systemd). For what an operator must find even when
  // no client ever switched the log on: the start-up's checks and clean-up.
  void logEvenWhenOff(std::string_view message);
  void setLogPath(std::string_view folderUtf8);
  void setLoggingEnabled(bool enabled);
  // Set once by the program entry before any other thread runs.
  void setConsoleMode(bool consoleMode);
  // The connected pipe client's user (nullopt: no client). A folder it names
  // belongs to it: made for it, and kept for it after it leaves.
  void setClientUid(std::optional<uid_t> uid);

  // Back to the starting state with a new environment. Only while no other
  // thread uses the log.
  void reset(ServiceLogEnvironment environment);

  std::string logDirectory() const;
  std::vector<std::string> pendingLines() const;

 private:
  void writeLogLine(const std::string& redacted);
  void appendToDailyLogFileLocked(const std::vector<std::string>& lines);
  void queuePendingLocked(std::string line);
  bool heldForAnotherUserLocked() const;
  void noteRefusalLocked(std::string report);
  std::string takeReportLocked();
  void emitReport(const std::string& report);
  LocalTime now() const;
  static void write(const std::function<void(std::string_view)>& writer, std::string_view text);

  ServiceLogEnvironment env_;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> consoleMode_{false};

  mutable std::mutex lock_;
  std::string logDirectory_;
  std::deque<std::string> pendingLines_;
  std::optional<uid_t> clientUid_;
  std::optional<uid_t> folderUid_;  // who named logDirectory_ (nullopt: root)
  std::string lastRefusal_;    // reported once until the situation changes
  std::string pendingReport_;  // a refusal not yet printed (log was off)
};

}  // namespace tunnelsvc
