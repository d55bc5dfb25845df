#include "platform/input_method/latin_input_switch.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QString>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace platform {
namespace {

constexpr int kCallTimeoutMs = 2000;

struct Call {
  QString service, path, interface, method;
  QVariantList arguments;
};

const Call kFcitx{QStringLiteral("org.fcitx.Fcitx5"), QStringLiteral("/controller"),
                  QStringLiteral("org.fcitx.Fcitx.Controller1"), QStringLiteral("Deactivate"), {}};
const Call kIbus{QStringLiteral("org.freedesktop.IBus"), QStringLiteral("/org/freedesktop/IBus"),
                 QStringLiteral("org.freedesktop.IBus"), QStringLiteral("SetGlobalEngine"),
                 {QStringLiteral("xkb:us::eng")}};

// Errors that mean nobody serves the framework there.
bool isAbsent(const QDBusError& error) {
  switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
      return true;
    default:
      return error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
  }
}

// One call on a private connection to `address`; `done` gets the error (none: it
// worked) on the caller's loop, and the connection is closed after.
void callOnBus(const std::string& address, const Call& call, std::function<void(std::optional<QDBusError>)> done) {
  if (address.empty()) {
    done(QDBusError(QDBusError::NoServer, QStringLiteral("no bus address")));
    return;
  }
  static std::atomic<unsigned> counter = 0;
  const QString name = QStringLiteral("orbelan-input-method-%1").arg(counter++);
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), name);
  if (!bus.isConnected()) {
    QDBusError error = bus.lastError();
    QDBusConnection::disconnectFromBus(name);
    done(error.isValid() ? error : QDBusError(QDBusError::NoServer, QStringLiteral("cannot connect")));
    return;
  }
  QDBusMessage message = QDBusMessage::createMethodCall(call.service, call.path, call.interface, call.method);
  message.setArguments(call.arguments);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kCallTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [name, done = std::move(done)](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<> reply = *w;
    std::optional<QDBusError> error;
    if (reply.isError()) error = reply.error();
    QDBusConnection::disconnectFromBus(name);
    done(error);
  });
}

std::string describe(const QDBusError& error) {
  return (error.name() + QStringLiteral(": ") + error.message()).toStdString();
}

class DBusLatinInputSwitch final : public LatinInputSwitch {
 public:
  explicit DBusLatinInputSwitch(InputMethodBuses buses) : buses_(std::move(buses)) {}

  void switchToLatin(std::function<void(LatinInputResult)> done) override {
    const std::string ibus = buses_.ibus;
    callOnBus(buses_.session, kFcitx, [ibus, done = std::move(done)](std::optional<QDBusError> error) mutable {
      if (!error) return done({LatinInputOutcome::switched, "Fcitx 5", {}});
      if (!isAbsent(*error)) return done({LatinInputOutcome::refused, "Fcitx 5", describe(*error)});
      const std::string fcitxAbsent = describe(*error);
      callOnBus(ibus, kIbus, [fcitxAbsent, done = std::move(done)](std::optional<QDBusError> error) {
        if (!error) return done({LatinInputOutcome::switched, "IBus", {}});
        if (!isAbsent(*error)) return done({LatinInputOutcome::refused, "IBus", describe(*error)});
        done({LatinInputOutcome::noFramework, {}, "Fcitx 5: " + fcitxAbsent + "; IBus: " + describe(*error)});
      });
    });
  }

 private:
  InputMethodBuses buses_;
};

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string firstLine(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readLine().trimmed().toStdString();
}

// IBus names its address file "<machine id>-<host or unix>-<display number>".
std::string ibusAddressFromFile() {
  std::string machine = firstLine("/etc/machine-id");
  if (machine.empty()) machine = firstLine("/var/lib/dbus/machine-id");
  std::string host = "unix";
  std::string number;
  if (const std::string display = env("DISPLAY"); !display.empty()) {
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return {};
    if (colon > 0) host = display.substr(0, colon);
    number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  } else {
    number = env("WAYLAND_DISPLAY");
  }
  if (machine.empty() || number.empty()) return {};
  std::string config = env("XDG_CONFIG_HOME");
  if (config.empty()) {
    const std::string home = env("HOME");
    if (home.empty()) return {};
    config = home + "/.config";
  }
  QFile file(QString::fromStdString(config + "/ibus/bus/" + machine + "-" + host + "-" + number));
  if (!file.open(QIODevice::ReadOnly)) return {};
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    if (line.startsWith("IBUS_ADDRESS=")) return line.mid(13).toStdString();
  }
  return {};
}

}  // namespace

std::unique_ptr<LatinInputSwitch> makeDBusLatinInputSwitch(InputMethodBuses buses) {
  return std::make_unique<DBusLatinInputSwitch>(std::move(buses));
}

InputMethodBuses desktopInputMethodBuses() {
  InputMethodBuses buses;
  buses.session = env("DBUS_SESSION_BUS_ADDRESS");
  if (buses.session.empty()) {
    const std::string runtime = env("XDG_RUNTIME_DIR");
    std::error_code ignored;
    if (!runtime.empty() && std::filesystem::exists(runtime + "/bus", ignored)) buses.session = "unix:path=" + runtime + "/bus";
  }
  buses.ibus = env("IBUS_ADDRESS");
  if (buses.ibus.empty()) buses.ibus = ibusAddressFromFile();
  return buses;
}

}  // namespace platform
