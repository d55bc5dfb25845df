/*
 * Redacts messages and sends them either to the console or to the debugger writer and a daily
 * file. Outside console mode log passes the redacted text to writeLogLine, which appends it to the
 * file or queues it until a folder is usable. lock_ guards the folder, the user ids, the queue and
 * the refusal texts, and methods ending in Locked expect it to be held. Refusals are noted under
 * the lock and printed by emitReport after its release. setClientUid must precede setLogPath,
 * which opens the folder for the uid known at that moment.
 */
#include "tunnel_service/logging/service_log.h"

#include <cstdio>
#include <utility>

#include "tunnel_service/logging/log_folder_access.h"
#include "tunnel_service/logging/log_folder_path.h"
#include "tunnel_service/logging/log_line.h"
#include "tunnel_service/logging/log_redactor.h"

namespace tunnelsvc {
namespace {

void writeTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  // Flushing at once keeps the text from being lost in the stdio buffer if the process ends
  // abruptly.
  std::fflush(stream);
}

}  // namespace

ServiceLogEnvironment::ServiceLogEnvironment()
    : writeConsole([](std::string_view text) { writeTo(stdout, text); }),
      writeDebugger([](std::string_view text) { writeTo(stderr, text); }) {}

ServiceLog::ServiceLog(ServiceLogEnvironment environment) : env_(std::move(environment)) {}

void ServiceLog::log(std::string_view message) {
  if (!enabled_.load()) {
    return;
  }
  const std::string redacted = LogRedactor::redact(message);
  std::string printed;
  printed.reserve(kConsolePrefix.size() + redacted.size() + 1);
  printed.append(kConsolePrefix).append(redacted).push_back('\n');
  if (consoleMode_.load()) {
    write(env_.writeConsole, printed);
    return;
  }
  write(env_.writeDebugger, printed);
  writeLogLine(redacted);
}

// While logging is off, the message reaches only the debugger writer, even in console mode, and is
// neither filed nor queued.
void ServiceLog::logEvenWhenOff(std::string_view message) {
  if (enabled_.load()) {
    log(message);
    return;
  }
  std::string printed(kConsolePrefix);
  printed.append(LogRedactor::redact(message)).push_back('\n');
  write(env_.writeDebugger, printed);
}

void ServiceLog::writeLogLine(const std::string& redacted) {
  if (!enabled_.load()) {
    return;
  }
  // The level comes from the redacted text, so hidden values cannot influence it: "token=error1"
  // is INFO.
  std::string line = formatLogLine(now(), logLevelFor(redacted), redacted);
  std::string report;
  {
    std::lock_guard guard(lock_);
    if (!logDirectory_.empty() && !heldForAnotherUserLocked()) {
      appendToDailyLogFileLocked({std::move(line)});
    } else {
      queuePendingLocked(std::move(line));
    }
    report = takeReportLocked();
  }
  emitReport(report);
}

void ServiceLog::appendToDailyLogFileLocked(const std::vector<std::string>& lines) {
  if (logDirectory_.empty() || lines.empty()) {
    return;
  }
  // The date is that of the write, so lines queued before midnight and flushed after it land in
  // the new day's file with their old timestamps.
  const std::string fileName = dailyLogFileName(now());
  // The second round recreates a folder chain that has gone missing.
  for (const bool createMissing : {false, true}) {
    const LogFolderHandle folder = openLogFolder(logDirectory_, createMissing, folderUid_);
    if (folder.status == LogPathStatus::kRefused) {
      // Someone changed the folder since it was accepted: no folder is known now.
      for (const std::string& line : lines) {
        queuePendingLocked(line);
      }
      logDirectory_.clear();
      noteRefusalLocked("log folder refused: " + folder.reason);
      return;
    }
    if (folder.status != LogPathStatus::kOk) {
      continue;
    }
    const LogAppendResult result =
        appendLinesToLogFile(folder, logDirectory_, fileName, lines, folderUid_);
    if (result.status == LogPathStatus::kOk) {
      // Forgetting the last refusal after a success lets the same one be reported again later.
      lastRefusal_.clear();
      return;
    }
    // Unlike a refused folder, a refused file keeps logDirectory_, so the next line tries again;
    // the current lines are not queued.
    if (result.status == LogPathStatus::kRefused) {
      noteRefusalLocked("log file refused: " + result.reason);
      return;
    }
  }
  // Could not open the file even after recreating the folder: these lines are lost.
}

void ServiceLog::queuePendingLocked(std::string line) {
  // A full queue gives up its oldest line, so the newest kMaxPendingLines remain.
  if (pendingLines_.size() >= kMaxPendingLines) {
    pendingLines_.pop_front();
  }
  pendingLines_.push_back(std::move(line));
}

void ServiceLog::noteRefusalLocked(std::string report) {
  // Without this test a lasting refusal would be reported again for each line written.
  if (report == lastRefusal_) {
    return;
  }
  lastRefusal_ = report;
  pendingReport_ = std::move(report);
}

std::string ServiceLog::takeReportLocked() {
  // While logging is off the report stays stored, and setLoggingEnabled(true) releases it.
  if (pendingReport_.empty() || !enabled_.load()) {
    return {};
  }
  return std::exchange(pendingReport_, {});
}

void ServiceLog::emitReport(const std::string& report) {
  if (report.empty()) {
    return;
  }
  const std::string printed =
      std::string(kConsolePrefix) + LogRedactor::redact(report) + "\n";
  // Bypasses log, so a report about the file enters neither that file nor the queue.
  write(consoleMode_.load() ? env_.writeConsole : env_.writeDebugger, printed);
}

LocalTime ServiceLog::now() const {
  return env_.localTime ? env_.localTime() : systemLocalTime();
}

void ServiceLog::write(const std::function<void(std::string_view)>& writer,
                       std::string_view text) {
  if (writer) {
    writer(text);
  }
}

void ServiceLog::setLogPath(std::string_view folderUtf8) {
  const std::string folder = normalizeLogFolder(folderUtf8);
  if (folder.empty()) {
    return;
  }
  std::string report;
  {
    std::lock_guard guard(lock_);
    // A refusal empties logDirectory_, so naming the same folder again after one is a fresh
    // attempt.
    if (folder == logDirectory_) {
      return;
    }
    const LogFolderHandle opened = openLogFolder(folder, /*createMissing=*/true, clientUid_);
    if (opened.status == LogPathStatus::kRefused) {
      logDirectory_.clear();
      noteRefusalLocked("log folder refused: " + opened.reason);
    } else {
      // A folder that could not be created is kept, as the writes retry it.
      logDirectory_ = folder;
      // Must be set before the flush below, which opens the folder and the file for this uid.
      folderUid_ = clientUid_;
      lastRefusal_.clear();
      pendingReport_.clear();
      if (!pendingLines_.empty()) {
        const std::vector<std::string> lines(std::make_move_iterator(pendingLines_.begin()),
                                             std::make_move_iterator(pendingLines_.end()));
        // Emptied before the append, which queues the lines anew if the folder is refused by then.
        pendingLines_.clear();
        appendToDailyLogFileLocked(lines);
      }
    }
    report = takeReportLocked();
  }
  emitReport(report);
}

void ServiceLog::setLoggingEnabled(bool enabled) {
  enabled_.exchange(enabled);
  std::string report;
  {
    std::lock_guard guard(lock_);
    // Lines queued before logging is turned off must not surface in a file once it is on again.
    if (!enabled) {
      pendingLines_.clear();
    }
    report = takeReportLocked();
  }
  emitReport(report);
}

void ServiceLog::setConsoleMode(bool consoleMode) { consoleMode_.store(consoleMode); }

void ServiceLog::setClientUid(std::optional<uid_t> uid) {
  std::lock_guard guard(lock_);
  clientUid_ = uid;
}

// The folder belongs to the user who named it, also after that client left (the
// stop of its session still reaches the file). Another user's session does not
// write into it; its lines wait until that client names a folder.
bool ServiceLog::heldForAnotherUserLocked() const {
  // No uid counts as root, and a root folder is never held. With folder uid 1000, client 1001 is
  // held off, while client 1000 or no client is not.
  const uid_t owner = folderUid_.value_or(0);
  return owner != 0 && clientUid_ && *clientUid_ != owner;
}

// log reads env_ without taking lock_, so no other thread may be logging during this call.
void ServiceLog::reset(ServiceLogEnvironment environment) {
  std::lock_guard guard(lock_);
  env_ = std::move(environment);
  enabled_.store(false);
  consoleMode_.store(false);
  logDirectory_.clear();
  pendingLines_.clear();
  clientUid_.reset();
  folderUid_.reset();
  lastRefusal_.clear();
  pendingReport_.clear();
}

std::string ServiceLog::logDirectory() const {
  std::lock_guard guard(lock_);
  return logDirectory_;
}

std::vector<std::string> ServiceLog::pendingLines() const {
  std::lock_guard guard(lock_);
  return {pendingLines_.begin(), pendingLines_.end()};
}

}  // namespace tunnelsvc
