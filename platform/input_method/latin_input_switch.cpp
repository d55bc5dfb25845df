/*
 * Asks Fcitx 5, and then IBus if the first is absent, to go over to Latin typing, each with one
 * D-Bus call on a private connection. A request starts a detached worker thread, which makes the
 * blocking calls and hands the result to a Mailbox; the Mailbox posts it to the event loop of the
 * switch's thread, where the callback runs. The Mailbox is shared by switch and workers and is
 * closed when the switch goes, so a late worker finds no receiver. The rest finds the bus
 * addresses from the environment and from IBus's own address file.
 */
#include "platform/input_method/latin_input_switch.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Connect, sign-in and call together, per framework.
constexpr std::uint64_t kLimitUsec = 2'000'000;

struct Call {
  const char* service;
  const char* path;
  const char* interface;
  const char* method;
  const char* argument;  // one string, or none
};

constexpr Call kFcitx{"org.fcitx.Fcitx5", "/controller", "org.fcitx.Fcitx.Controller1", "Deactivate", nullptr};
constexpr Call kIbus{"org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.IBus", "SetGlobalEngine",
                     "xkb:us::eng"};

// With absent, trySwitch goes on to the next framework; refused means that something answered with
// an error, and ends the search.
enum class Answer { ok, absent, refused };

struct Attempt {
  Answer answer = Answer::absent;
  std::string detail;
};

// Errors that mean nobody serves the framework there.
bool isAbsent(const char* name) {
  for (const char* absent : {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
                             "org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
                             "org.freedesktop.DBus.Error.Disconnected", "org.freedesktop.DBus.Error.NoServer"}) {
    if (std::strcmp(name, absent) == 0) return true;
  }
  return false;
}

// Monotonic, so a change of the wall clock cannot move a deadline. 5 s and 250,000,000 ns give
// 5,250,000.
std::uint64_t nowUsec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1'000'000 + std::uint64_t(ts.tv_nsec) / 1000;
}

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }  // no flush: it may wait for ever
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

// Filled by onReply and read by callOnBus on the same thread, so it needs no lock.
struct Pending {
  bool answered = false;
  Attempt attempt;
};

// Runs inside sd_bus_process. Error replies come here too, including the one sd-bus makes itself
// when the call's time limit passes.
int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(userdata);
  pending->answered = true;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (error == nullptr) {
    pending->attempt = {Answer::ok, {}};
  } else {
    const std::string name = error->name != nullptr ? error->name : "unnamed error";
    pending->attempt = {isAbsent(name.c_str()) ? Answer::absent : Answer::refused,
                        name + ": " + (error->message != nullptr ? error->message : "")};
  }
  return 0;
}

// sd-bus returns errors as negative errno values, hence the sign change. These failures count as
// absent, so a broken connection to one framework does not keep the next from being tried.
Attempt failed(const std::string& what, int negativeErrno) {
  return {Answer::absent, what + ": " + std::strerror(-negativeErrno)};
}

// One call on a private connection to `address`. Blocks the calling thread for at
// most kLimitUsec, whatever the peer does (a socket that accepts and never answers
// included).
Attempt callOnBus(const std::string& address, const Call& call) {
  if (address.empty()) return {Answer::absent, "no bus address"};
  const std::uint64_t deadline = nowUsec() + kLimitUsec;
  Pending pending;  // outlives the bus, which holds it until closed
  sd_bus* raw = nullptr;
  if (int r = sd_bus_new(&raw); r < 0) return failed("no bus object", r);
  std::unique_ptr<sd_bus, BusCloser> bus(raw);
  if (int r = sd_bus_set_address(bus.get(), address.c_str()); r < 0) return failed("bad bus address", r);
  // Makes sd-bus send the Hello that a message bus requires before it routes other calls.
  sd_bus_set_bus_client(bus.get(), 1);
  // This only begins the connection; the sd_bus_process loop below carries it through.
  if (int r = sd_bus_start(bus.get()); r < 0) return failed("cannot connect to " + address, r);

  sd_bus_message* rawMessage = nullptr;
  if (int r = sd_bus_message_new_method_call(bus.get(), &rawMessage, call.service, call.path, call.interface,
                                             call.method);
      r < 0)
    return failed("cannot build the call", r);
  std::unique_ptr<sd_bus_message, MessageUnref> message(rawMessage);
  if (call.argument != nullptr) {
    if (int r = sd_bus_message_append(message.get(), "s", call.argument); r < 0)
      return failed("cannot build the call", r);
  }
  // Sent once the connection is up; the reply or the deadline ends the wait.
  if (int r = sd_bus_call_async(bus.get(), nullptr, message.get(), onReply, &pending, kLimitUsec); r < 0)
    return failed("cannot send the call", r);
  // Each sd_bus_process call does one step of connecting, sending or dispatching. A positive
  // result means progress, so it is called again at once; 0 means nothing to do, so the thread
  // sleeps for at most the time left.
  while (!pending.answered) {
    const int r = sd_bus_process(bus.get(), nullptr);
    // Tested before r, so a reply handled in this step counts even if the step also reports an
    // error.
    if (pending.answered) break;
    if (r < 0) return failed("the bus at " + address + " closed", r);
    const std::uint64_t now = nowUsec();
    if (now >= deadline) return {Answer::absent, "no answer from " + address + " within 2 s"};
    if (r > 0) continue;  // more may be queued
    // A wait interrupted by a signal goes round again with the time left worked out anew.
    if (int w = sd_bus_wait(bus.get(), deadline - now); w < 0 && w != -EINTR)
      return failed("waiting on " + address, w);
  }
  return pending.attempt;
}

// When neither framework answers, the two limits of 2 s add up to about 4 s. The last result then
// carries both reasons.
LatinInputResult trySwitch(const InputMethodBuses& buses) {
  const Attempt fcitx = callOnBus(buses.session, kFcitx);
  if (fcitx.answer == Answer::ok) return {LatinInputOutcome::switched, "Fcitx 5", {}};
  if (fcitx.answer == Answer::refused) return {LatinInputOutcome::refused, "Fcitx 5", fcitx.detail};
  const Attempt ibus = callOnBus(buses.ibus, kIbus);
  if (ibus.answer == Answer::ok) return {LatinInputOutcome::switched, "IBus", {}};
  if (ibus.answer == Answer::refused) return {LatinInputOutcome::refused, "IBus", ibus.detail};
  return {LatinInputOutcome::noFramework, {}, "Fcitx 5: " + fcitx.detail + "; IBus: " + ibus.detail};
}

// Carries results from the workers to the switch's thread; once the switch is gone
// they are dropped.
class Mailbox {
 public:
  explicit Mailbox(QObject* receiver) : receiver_(receiver) {}
  void deliver(std::function<void()> task) {
    // Held across the post as well, so close() cannot finish, and the receiver cannot be
    // destroyed, between the check and the post.
    std::lock_guard lock(mutex_);
    if (receiver_ != nullptr) QMetaObject::invokeMethod(receiver_, std::move(task), Qt::QueuedConnection);
  }
  void close() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* receiver_;
};

class DBusLatinInputSwitch final : public LatinInputSwitch {
 public:
  explicit DBusLatinInputSwitch(InputMethodBuses buses)
      : buses_(std::move(buses)), mailbox_(std::make_shared<Mailbox>(&receiver_)) {}
  // Runs before receiver_ is destroyed; results already queued to that object are then discarded
  // by Qt.
  ~DBusLatinInputSwitch() override { mailbox_->close(); }

  // The buses are asked on a thread of their own: a connect may hang, and the
  // window's loop must not.
  void switchToLatin(std::function<void(LatinInputResult)> done) override {
    // Captures copies and the shared mailbox, not this, because the detached thread may outlive
    // the switch.
    std::thread([buses = buses_, mailbox = mailbox_, done = std::move(done)]() mutable {
      LatinInputResult result = trySwitch(buses);
      mailbox->deliver([done = std::move(done), result = std::move(result)] { done(result); });
    }).detach();
  }

 private:
  InputMethodBuses buses_;
  QObject receiver_;  // lives on the thread that made the switch
  std::shared_ptr<Mailbox> mailbox_;
};

// Gives an unset variable and an empty one the same result, so callers test only for empty.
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
  // DISPLAY wins when both displays are set; the Wayland name is used only without it.
  if (const std::string display = env("DISPLAY"); !display.empty()) {
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return {};
    if (colon > 0) host = display.substr(0, colon);
    // ":0" keeps the host "unix" and gives "0". In "localhost:10.0" the colon is at 9 and the dot
    // at 12, so the length is 2 and the number "10". Without a dot the count is huge and substr
    // stops at the end.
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
    // The prefix is 13 characters long; the rest is taken whole, as an address has equals signs of
    // its own.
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
    // Used only if the socket exists; otherwise the address stays empty and callOnBus returns
    // absent without trying.
    if (!runtime.empty() && std::filesystem::exists(runtime + "/bus", ignored)) buses.session = "unix:path=" + runtime + "/bus";
  }
  buses.ibus = env("IBUS_ADDRESS");
  if (buses.ibus.empty()) buses.ibus = ibusAddressFromFile();
  return buses;
}

}  // namespace platform
