/*
 * Runs a D-Bus daemon and a gnome-keyring daemon as child processes and points this process's
 * environment at them. start() works in a fixed order: tools, folders and environment, bus,
 * keyring, then a poll until the Secret Service name has an owner. A step that fails returns its
 * reason at once, and whatever already runs is left for the destructor to stop. The environment
 * variables are not restored afterwards.
 */
#include "private_keyring.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

namespace testsupport {

namespace {

// Accepts a null pointer or a process that has already ended. A running one gets 5 s to end on
// request before it is killed, so a stop can block for about 10 s at worst.
void stop(std::unique_ptr<QProcess>& process) {
  if (process && process->state() != QProcess::NotRunning) {
    process->terminate();
    if (!process->waitForFinished(5000)) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
  process.reset();
}

bool nameOnBus(const QString& name) {
  QProcess query;
  query.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
               QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
               QStringLiteral("string:") + name});
  query.waitForFinished(5000);
  // A query that fails or times out prints no such text and counts as "not yet", so the caller's
  // poll simply tries again.
  return query.readAllStandardOutput().contains("boolean true");
}

}  // namespace

PrivateKeyring::~PrivateKeyring() {
  // The keyring goes first because it is a client of the bus.
  stop(keyring_);
  stop(bus_);
}

QString PrivateKeyring::start() {
  for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "dbus-send"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
      return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    }
  }
  if (!home_.isValid()) {
    return QStringLiteral("no temporary folder");
  }
  const QString runtime = home_.filePath(QStringLiteral("run"));
  QDir().mkpath(runtime);
  // A runtime directory must be accessible to its owner alone, which the XDG base directory rules
  // demand.
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Set before either daemon starts, because a child process takes its copy of the environment at
  // its start.
  qputenv("HOME", home_.path().toUtf8());
  qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
  qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
  qunsetenv("DISPLAY");

  bus_ = std::make_unique<QProcess>();
  bus_->start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
               QStringLiteral("--address=unix:path=") + runtime + QStringLiteral("/bus")});
  if (!bus_->waitForStarted(5000) || !bus_->waitForReadyRead(10000)) {
    return QStringLiteral("dbus-daemon did not start");
  }
  // With --print-address=1 the daemon writes its address as a line on standard output; trimming
  // removes the line end. The keyring started below inherits the address and so joins this bus.
  const QByteArray address = bus_->readLine().trimmed();
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);

  keyring_ = std::make_unique<QProcess>();
  keyring_->start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
  if (!keyring_->waitForStarted(5000)) {
    return QStringLiteral("gnome-keyring-daemon did not start");
  }
  // --unlock reads the login keyring's password from standard input until it closes.
  // No event loop runs here, so the bytes are pushed out before the pipe is closed.
  keyring_->write("test-password");
  keyring_->waitForBytesWritten(5000);
  keyring_->closeWriteChannel();

  // A started process does not yet offer its service, so the name is polled about every 50 ms for
  // up to 15 s. If the daemon exits early, the wait ends at once and its output goes into the
  // reason.
  const QDeadlineTimer deadline(15000);
  while (!nameOnBus(QStringLiteral("org.freedesktop.secrets"))) {
    if (deadline.hasExpired() || keyring_->state() == QProcess::NotRunning) {
      return QStringLiteral("gnome-keyring-daemon did not offer the Secret Service on %1 (running %4, exit %5): %2 %3")
          .arg(QString::fromLocal8Bit(address), QString::fromLocal8Bit(keyring_->readAllStandardError()),
               QString::fromLocal8Bit(keyring_->readAllStandardOutput()))
          .arg(keyring_->state() == QProcess::Running)
          .arg(keyring_->exitCode());
    }
    QThread::msleep(50);
  }
  return {};
}

}  // namespace testsupport
