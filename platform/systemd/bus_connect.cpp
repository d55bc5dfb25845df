/*
 * Drives sd-bus connects and calls without sd-bus's own blocking loops, so that one deadline can
 * cover a whole exchange. openBusBefore starts the connect and callBefore sends the message, then
 * both hand the waiting to processBefore with a condition of their own. The negative errnos of
 * sd-bus turn positive on the way out. The label functions touch no connection; they work out from
 * the address and the errno what to print.
 */
#include "platform/systemd/bus_connect.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace platform {
namespace {

constexpr const char* kSystemBusAddressEnv = "DBUS_SYSTEM_BUS_ADDRESS";
constexpr const char* kDefaultSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";

int startBus(const std::string& address, sd_bus** bus) {
  // Both only begin the connect; the waiting is ours.
  if (address.empty()) return sd_bus_open_system(bus);
  int r = sd_bus_new(bus);
  if (r < 0) return r;
  r = sd_bus_set_address(*bus, address.c_str());
  // As a bus client, sd-bus sends the hello itself once authenticated, and the bus is ready only
  // after the answer.
  if (r >= 0) r = sd_bus_set_bus_client(*bus, 1);
  if (r >= 0) r = sd_bus_start(*bus);
  if (r < 0) {
    // The caller gets a null bus along with the error, so it has nothing to release.
    sd_bus_unref(*bus);
    *bus = nullptr;
  }
  return r;
}

struct PendingCall {
  bool answered = false;
  sd_bus_message* reply = nullptr;
};

int onAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<PendingCall*>(userdata);
  pending->answered = true;
  // sd-bus holds the message for the callback only; this extra reference passes to callBefore.
  pending->reply = sd_bus_message_ref(reply);
  return 1;
}

// For text only: startBus leaves an empty address to sd-bus.
std::string effectiveAddress(const std::string& address) {
  if (!address.empty()) return address;
  const char* fromEnvironment = std::getenv(kSystemBusAddressEnv);
  return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : kDefaultSystemBusAddress;
}

}  // namespace

int processBefore(sd_bus* bus, BusClock::time_point deadline, const std::function<bool()>& done) {
  for (;;) {
    if (done()) return 0;
    const int r = sd_bus_process(bus, nullptr);
    // Asked again before the error and the clock: an answer that this turn brought in counts even
    // when the bus failed or the time ran out.
    if (done()) return 0;
    if (r < 0) return -r;
    // Looked at on every turn: a flood keeps sd_bus_process busy for ever.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - BusClock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    if (r > 0) continue;  // more may be queued
    // A signal only starts another turn, with the time left worked out anew.
    if (int w = sd_bus_wait(bus, std::uint64_t(left.count())); w < 0 && w != -EINTR) return -w;
  }
}

int openBusBefore(const std::string& address, BusClock::time_point deadline, sd_bus** out) {
  *out = nullptr;
  sd_bus* bus = nullptr;
  if (int r = startBus(address, &bus); r < 0) return -r;
  // A negative result also ends the wait, for a bus that failed while connecting; the next line
  // turns it into ENOTCONN.
  int err = processBefore(bus, deadline, [bus] { return sd_bus_is_ready(bus) != 0; });
  if (err == 0 && sd_bus_is_ready(bus) < 0) err = ENOTCONN;
  if (err != 0) {
    sd_bus_close_unref(bus);  // no flush: the peer may not read
    return err;
  }
  *out = bus;
  return 0;
}

int openBusWithin(const std::string& address, std::chrono::milliseconds limit, sd_bus** out) {
  return openBusBefore(address, BusClock::now() + limit, out);
}

int callBefore(sd_bus* bus, sd_bus_message* call, BusClock::time_point deadline, sd_bus_error* error,
               sd_bus_message** reply) {
  *reply = nullptr;
  PendingCall pending;
  sd_bus_slot* slot = nullptr;
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - BusClock::now());
  if (left.count() <= 0) return ETIMEDOUT;
  if (int r = sd_bus_call_async(bus, &slot, call, onAnswer, &pending, std::uint64_t(left.count())); r < 0) return -r;
  int err = processBefore(bus, deadline, [&pending] { return pending.answered; });
  // The slot must go before pending leaves the stack, since the callback writes into it.
  sd_bus_slot_unref(slot);  // a late answer finds nobody waiting
  // An error from processBefore means that onAnswer has not run, so there is no reply to release.
  if (err != 0) return err;
  if (const sd_bus_error* answered = sd_bus_message_get_error(pending.reply)) {
    const int errorNumber = sd_bus_error_get_errno(answered);
    if (error != nullptr) sd_bus_error_copy(error, answered);
    sd_bus_message_unref(pending.reply);
    // sd-bus answers its own time-out as an error reply too.
    return errorNumber > 0 ? errorNumber : EIO;
  }
  *reply = pending.reply;
  return 0;
}

std::string busLabel(const std::string& address) {
  // A plain socket address by its file: the service log hides "path=" values.
  const auto readable = [](const std::string& text) {
    constexpr std::string_view kUnixPath = "unix:path=";
    // "unix:path=/tmp/b" gives "socket /tmp/b"; with further parts after a comma the address stays
    // whole.
    if (text.starts_with(kUnixPath) && text.find(',') == std::string::npos)
      return "socket " + text.substr(kUnixPath.size());
    return text;
  };
  return (address.empty() ? "the system bus (" : "the bus (") + readable(effectiveAddress(address)) + ")";
}

std::string connectFailure(const std::string& address, int err, std::chrono::milliseconds limit) {
  const std::string label = busLabel(address);
  switch (err) {
    case ETIMEDOUT: return fmt::format("{} did not answer within {} ms", label, limit.count());
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
    case ECONNABORTED: return label + " closed the connection before answering";
    case ECONNREFUSED: return label + " refused the connection: nothing listens on its socket";
    default: break;
  }
  const std::string used = effectiveAddress(address);
  constexpr std::string_view kUnixPath = "unix:path=";
  struct stat st{};
  // ENOENT alone does not prove the socket missing, so the file is looked up; if it exists, the
  // errno's text is used.
  if (err == ENOENT && used.starts_with(kUnixPath) && used.find(',') == std::string::npos &&
      ::stat(used.c_str() + kUnixPath.size(), &st) != 0)
    return label + " is not there: no such socket";
  return fmt::format("connecting to {} failed: {}", label, std::strerror(err));
}

}  // namespace platform
