/*
 * Subscribes to logind's sleep signal over D-Bus and passes its flag to one callback. The
 * constructor picks the bus: the shared system connection, or a private one when the environment
 * gives an address. start, called later, connects the signal to the prepareForSleep slot, and the
 * destructor undoes both steps in reverse.
 */
#include "platform/power/logind_sleep_watch.h"

#include <QDBusError>
#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");

QDBusConnection connectionFor(const QString& name, bool privateBus) {
  return privateBus ? QDBusConnection(name) : QDBusConnection::systemBus();
}

}  // namespace

LogindSleepWatch::LogindSleepWatch() {
  static std::atomic<unsigned> counter = 0;
  const char* address = std::getenv("ORBELAN_LOGIND_BUS_ADDRESS");
  privateBus_ = address != nullptr && *address != '\0';
  if (privateBus_) {
    // Qt looks connections up by name, so the counter gives each private watch in the process its
    // own; with a shared name, one watch closing would cut off another.
    connectionName_ = QStringLiteral("orbelan-sleep-watch-%1").arg(counter++);
    // A failed connection is not reported here; start finds it through isConnected.
    QDBusConnection::connectToBus(QString::fromUtf8(address), connectionName_);
  }
}

LogindSleepWatch::~LogindSleepWatch() {
  QDBusConnection connection = connectionFor(connectionName_, privateBus_);
  if (subscribed_)
    connection.disconnect(kService, kPath, kInterface, kSignal, this, SLOT(prepareForSleep(bool)));
  // Only the private connection is closed; the system bus one is shared across the process.
  if (privateBus_) QDBusConnection::disconnectFromBus(connectionName_);
}

std::optional<SleepWatchError> LogindSleepWatch::start(std::function<void(bool sleeping)> onChange) {
  QDBusConnection connection = connectionFor(connectionName_, privateBus_);
  if (!connection.isConnected()) {
    QDBusError error = connection.lastError();
    return SleepWatchError{int(error.type()), error.message().toStdString()};
  }
  onChange_ = std::move(onChange);
  // Only the owner of logind's name is heard, not any sender on the bus.
  subscribed_ = connection.connect(kService, kPath, kInterface, kSignal, this, SLOT(prepareForSleep(bool)));
  if (!subscribed_) {
    QDBusError error = connection.lastError();
    // connect can fail with no D-Bus error recorded, and Failed then serves as the type.
    return SleepWatchError{int(error.isValid() ? error.type() : QDBusError::Failed), error.message().toStdString()};
  }
  return std::nullopt;
}

void LogindSleepWatch::prepareForSleep(bool sleeping) {
  if (onChange_) onChange_(sleeping);
}

std::unique_ptr<SleepWatch> makeLogindSleepWatch() { return std::make_unique<LogindSleepWatch>(); }

}  // namespace platform
