// The one thread that touches the log files: appends, in the order the lines were
// queued, each flushed at once; and the folder work (preparing, reading, clean-up)
// queued among them, so a reader sees every line logged before it asked.
// A gate names the account whose lines may be written; a line for any other
// account, or queued before logging was switched off, is dropped.
#pragma once

#include <QDate>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/shared/common/logging/file_log_filters.h"

class QFile;

namespace app {

// A line ready for the file, composed on the application's loop.
struct FileLogLine {
  QString account;
  QDate writeDate;  // picks the daily file: the day the write was queued
  std::int64_t createdAtMs = 0;
  QString timeText;
  QString label;
  QString fileTag;
  QString text;
};

class LogFileWriter {
 public:
  // How long the thread keeps looking for more work before it sleeps.
  static constexpr std::chrono::microseconds kLinger{200};

  explicit LogFileWriter(QString logRoot);
  // Finishes what is queued, then stops the thread.
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  const QString& logRoot() const { return logRoot_; }

  // Lines of `account` may be written while `enabled`; checked when a write starts
  // and again, under the same lock, around the append.
  void setGate(bool enabled, const QString& account);

  void append(FileLogLine line);
  // Runs `job` on the writer thread after everything queued before it.
  void post(std::function<void()> job);
  // Blocks until everything queued so far has run (tests, shutdown).
  void waitIdle();

  // Writer thread only. The account's folder, made with its parents; nothing when
  // it cannot be made or a part of it is a symbolic link. `existed` tells whether
  // it was there already.
  std::optional<QString> prepareAccountFolder(const QString& account, bool* existed = nullptr);
  // Writer thread only. The account's file of `date`, created when missing.
  std::optional<QString> ensureDayFile(const QString& account, const QDate& date);

 private:
  void run();
  void write(const FileLogLine& line);
  bool gateOpenFor(const QString& account);
  bool openFor(const QString& account, const QDate& date);

  const QString logRoot_;

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  bool sleeping_ = false;

  std::mutex gateMutex_;
  bool gateEnabled_ = false;
  QString gateAccount_;

  // Writer thread only.
  DuplicateFileLogFilter duplicates_;
  std::unique_ptr<QFile> file_;
  QString fileAccount_;
  QDate fileDate_;

  std::thread thread_;
};

}  // namespace app
