/*
 * Opens a private Qt bus connection under a generated name, sends the sleep signal through it and
 * closes it on destruction. Only the name is stored; the emitter looks the connection up by it.
 */
#include "tests/support/fake_logind/fake_logind.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <atomic>

namespace testsupport {

FakeLogind::FakeLogind(const std::string& address, bool ownName) {
  // Qt hands back the existing connection when a name is reused, so the counter gives each
  // instance its own.
  static std::atomic<unsigned> counter = 0;
  connectionName_ = QStringLiteral("fake-logind-%1").arg(counter++);
  QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(address), connectionName_);
  // Without the name to own, being connected is enough.
  ok_ = connection.isConnected() && (!ownName || connection.registerService(QStringLiteral("org.freedesktop.login1")));
}

FakeLogind::~FakeLogind() { QDBusConnection::disconnectFromBus(connectionName_); }

void FakeLogind::emitPrepareForSleep(bool sleeping) {
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("PrepareForSleep"));
  signal << sleeping;
  QDBusConnection(connectionName_).send(signal);
}

}  // namespace testsupport
