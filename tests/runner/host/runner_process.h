// Runs the runner test program as a real process with its own runtime folder and
// collects its output lines.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace testsupport {

class RunnerProcess {
 public:
  RunnerProcess(const QString& runtimeDir, QStringList arguments, QProcessEnvironment extra = {},
                std::function<void()> childSetup = {});
  ~RunnerProcess();

  // Waits until a line of standard output equals `line`.
  bool waitForLine(const QString& line, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Exit code once ended, or -1 when it did not start (the reason joins standardError)
  // or did not end in time (then it is killed).
  int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  QStringList lines() const { return lines_; }
  bool hasLine(const QString& line) const { return lines_.contains(line); }
  QString standardError() const { return error_; }
  qint64 pid() const { return process_->processId(); }
  QProcess& process() { return *process_; }

 private:
  void collect();
  bool killStarted();

  std::unique_ptr<QProcess> process_;
  QString buffer_;
  QStringList lines_;
  QString error_;
};

QString runnerTestApp();

}  // namespace testsupport
