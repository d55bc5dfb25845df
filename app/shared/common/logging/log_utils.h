// The application's logger. Lines go to the in-memory log and to the daily file of
// the signed-in account, redacted, and only for an account the manager confirmed
// whose zero-log mode is off; until such an account is known they wait in a
// bounded buffer. Every switch of logging is passed on to the tunnel plug-in so
// it logs for the same account into the same folder.
//
// Logging calls run on the application's loop and return once the line is
// buffered or queued; the disk is touched only by the writer thread.
#pragma once

#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/shared/common/logging/dns_log.h"
#include "app/shared/common/logging/governed_log_event.h"
#include "app/shared/common/logging/log_level.h"
#include "app/shared/common/logging/log_time_format.h"
#include "app/shared/common/logging/logging_account_store.h"
#include "app/shared/common/logging/memory_log.h"
#include "app/shared/common/logging/pending_file_logs.h"

namespace uiengine {
class BinaryMessenger;
}

namespace app {

class LogFileWriter;

// The manager a "connection.init.succeeded" event names: host and port only for
// an official manager, otherwise both empty with source custom.
struct ManagerEndpoint {
  QString host;
  std::optional<int> port;
  LogManagerSource source = LogManagerSource::custom;
};

class LogUtils {
 public:
  struct Options {
    // Defaults to the application-support folder + "/logs".
    QString logRoot;
    // Not owned; defaults to an in-memory store.
    LoggingAccountStore* accountStore = nullptr;
    // The application's side of the plug-in link; not owned. None: no plug-in calls.
    uiengine::BinaryMessenger* pluginMessenger = nullptr;
  };

  static constexpr std::chrono::seconds kCleanupInterval{3600};

  LogUtils();
  explicit LogUtils(Options options);
  ~LogUtils();
  LogUtils(const LogUtils&) = delete;
  LogUtils& operator=(const LogUtils&) = delete;

  void setAccountStore(LoggingAccountStore* store);
  void setPluginMessenger(uiengine::BinaryMessenger* messenger);

  // ---- lines
  void info(const QString& message, const QString& tag = {});
  void warning(const QString& message, const QString& tag = {});
  void error(const QString& message, const QString& tag = {});
  // An error with its cause: " errorKind=unknown" is appended; the cause itself is
  // never written.
  template <typename Cause>
  void errorWithCause(const QString& message, const Cause& /*cause*/, const QString& tag = {}) {
    error(message + QStringLiteral(" errorKind=unknown"), tag);
  }
  // Reaches neither the memory log nor a file.
  void debug(const QString& message, const QString& tag);
  void success(const QString& message);
  // Without a level it is inferred from the message; target console writes nothing.
  void log(const QString& message, std::optional<LogLevel> level = std::nullopt, const QString& tag = {},
           LogTarget target = LogTarget::both);
  void writeToFile(const QString& message, const QString& tag, LogLevel level = LogLevel::info);
  // A governed event's human message; a broken rule comes back and nothing is logged.
  std::optional<LogArgumentError> event(LogEventName name, LogLevel level, LogTag tag,
                                        std::optional<LogEventErrorKind> errorKind = std::nullopt,
                                        std::optional<ManagerEndpoint> managerEndpoint = std::nullopt);
  // "dns resolve failed errorKind=... [osErrno=...]" under "DNS"; the host is never written.
  void dnsResolveFailure(const DnsLookupError& error, const QString& host);

  // ---- switching
  // Once per process restores the switch from storage; then prepares the folder and file.
  kit::Task<void> initFileLogging();
  // Binds logging to an account and switches it; tells the tunnel plug-in.
  kit::Task<void> setLoggingEnabled(bool enabled, QString accountId = {});
  // Forgets the account before a sign-in or sign-out; lines are buffered again.
  kit::Task<void> enterAccountTransition();
  void setConsoleEnabled(bool enabled) { consoleEnabled_ = enabled; }
  void clearMemoryLog() { memoryLog_.clear(); }

  // ---- reading (after every write queued before the call)
  // Today's file, rendered; "Read log file failed: ..." on failure; empty when off.
  kit::Task<QString> readCurrentLogFile();
  // The feedback export of the last `days` days (1..7); nothing when a file cannot
  // be read; empty when off or when there is no file.
  kit::Task<std::optional<QString>> readRecentLogFiles(int days);
  // The ".txt" files directly in the account folder; empty when off.
  kit::Task<QStringList> getAllLogFiles();

  // ---- state
  MemoryLog& memoryLog() { return memoryLog_; }
  bool loggingEnabled() const { return loggingEnabled_; }
  bool pendingMode() const { return pendingMode_; }
  const QString& accountId() const { return accountId_; }
  const PendingFileLogs& pendingLines() const { return pending_; }
  const QString& logRoot() const { return logRoot_; }
  // The account folder: <root>/accounts/<sha256 of the id>; empty without an account.
  QString accountFolder() const;
  // Blocks until every queued write and file job has run (tests, shutdown).
  void waitForFileWrites();

 private:
  void emitLine(const QString& message, LogLevel level, const QString& tag);
  void printToConsole(const QString& message, LogLevel level, const QString& tag) const;
  void logToFile(const QString& sanitized, LogLevel level, const QString& tag, const QString& fileText,
                 const QDateTime& now, const LocalLogStamp& stamp);
  void enqueueFileLog(const PendingFileLog& line, const QDate& writeDate);
  void flushPendingFileLogs(std::int64_t generation);
  void discardPendingFileLogs();
  void cleanupAllAccountLogFiles(bool force = false);
  void ensureCleanupTimer();
  void updateWriterGate();
  kit::Task<std::optional<QString>> prepareAccountFolder(QString accountId);
  template <typename T, typename Job>
  kit::Task<T> onWriter(Job job);

  QString logRoot_;
  std::unique_ptr<InMemoryLoggingAccountStore> ownStore_;
  LoggingAccountStore* store_;
  uiengine::BinaryMessenger* messenger_;

  bool consoleEnabled_ = false;
  bool loggingEnabled_ = false;
  QString accountId_;
  bool initDone_ = false;
  bool fileReady_ = false;
  std::optional<kit::MonoTime> lastCleanupAt_;
  kit::Timer cleanupTimer_;
  bool pendingMode_ = false;
  PendingFileLogs pending_;
  std::int64_t pendingGeneration_ = 0;
  MemoryLog memoryLog_;

  // Replies from the writer thread are delivered through this object's thread.
  std::unique_ptr<QObject> context_;
  std::unique_ptr<LogFileWriter> writer_;
};

// The process's logger, made on first use.
LogUtils& logUtil();

}  // namespace app
