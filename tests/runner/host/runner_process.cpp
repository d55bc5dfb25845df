/*
 * Starts the runner test program as soon as an object is made, gathers its output while a test
 * waits, and kills whatever still runs when the object goes away. Standard output passes through
 * collect(), which cuts it into whole lines that waitForLine() searches; standard error is kept as
 * one text. A failed start is not reported by the constructor but by waitForExit().
 */
#include "tests/runner/host/runner_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <csignal>

namespace testsupport {

QString runnerTestApp() { return QStringLiteral(RUNNER_TEST_APP); }

RunnerProcess::RunnerProcess(const QString& runtimeDir, QStringList arguments, QProcessEnvironment extra,
                             std::function<void()> childSetup)
    : process_(std::make_unique<QProcess>()) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
  // Inserted last, so a caller's value replaces the two settings above as well as anything
  // inherited.
  for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
  process_->setProcessEnvironment(env);
  // Runs in the child between fork and exec, so it has to be set before start().
  if (childSetup) process_->setChildProcessModifier(childSetup);
  QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, [this] { collect(); });
  QObject::connect(process_.get(), &QProcess::readyReadStandardError,
                   [this] { error_ += QString::fromUtf8(process_->readAllStandardError()); });
  process_->start(runnerTestApp(), arguments);
  process_->waitForStarted(5000);
}

RunnerProcess::~RunnerProcess() {
  if (killStarted()) process_->waitForFinished(5000);
}

// A start that failed has no pid: 0 would signal our own process group.
bool RunnerProcess::killStarted() {
  const qint64 pid = process_->processId();
  if (process_->state() == QProcess::NotRunning || pid <= 0) return false;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  return true;
}

void RunnerProcess::collect() {
  buffer_ += QString::fromUtf8(process_->readAllStandardOutput());
  qsizetype end = 0;
  // Text without a line end stays in buffer_ for the next read: "rea" followed by "dy\n" gives the
  // one line "ready".
  while ((end = buffer_.indexOf(QLatin1Char('\n'))) >= 0) {
    lines_ << buffer_.left(end);
    buffer_.remove(0, end + 1);
  }
}

bool RunnerProcess::waitForLine(const QString& line, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  while (!lines_.contains(line)) {
    if (deadline.hasExpired()) return false;
    if (process_->state() == QProcess::NotRunning) {
      // The last lines may arrive together with the end of the process, so what is left is read
      // before giving up.
      collect();
      return lines_.contains(line);
    }
    process_->waitForReadyRead(20);
    QCoreApplication::processEvents();
    collect();
  }
  return true;
}

int RunnerProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (process_->error() == QProcess::FailedToStart) {
    error_ += QStringLiteral("not started: ") + process_->errorString();
    return -1;
  }
  if (!process_->waitForFinished(static_cast<int>(timeout.count()))) {
    if (killStarted()) process_->waitForFinished(5000);
    return -1;
  }
  collect();
  error_ += QString::fromUtf8(process_->readAllStandardError());
  if (process_->exitStatus() != QProcess::NormalExit) return -1;
  return process_->exitCode();
}

}  // namespace testsupport
