/*
 * Reads the session bus address from the environment, makes one bounded connect to it and sorts
 * the resulting errno into answered, silent or refused. The connection serves only as a test and
 * is closed again. turnSessionBusOff overwrites the variable that the lookup reads first, so later
 * lookups here give the failing address and no longer reach the runtime directory.
 */
#include "platform/session_bus/session_bus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/systemd/bus_connect.h"

namespace platform {
namespace {

// Not a socket: connect() is refused at once, by every D-Bus library alike.
constexpr const char* kNoBusAddress = "unix:path=/dev/null";

std::string sessionBusLabel(const std::string& address) {
  // busLabel names an explicit address "the bus (...)".
  std::string label = busLabel(address);
  constexpr std::string_view kThe = "the ";
  // "the bus (socket /tmp/b)" becomes "the session bus (socket /tmp/b)".
  return label.starts_with(kThe) ? "the session " + label.substr(kThe.size()) : label;
}

}  // namespace

std::string sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  std::error_code ignored;
  const std::string socket = std::string(runtime) + "/bus";
  // A failed lookup counts as no socket instead of throwing.
  return std::filesystem::exists(socket, ignored) ? "unix:path=" + socket : std::string();
}

SessionBusAnswer askSessionBus(std::chrono::milliseconds limit) {
  const std::string address = sessionBusAddress();
  // Must return here: openBusWithin takes an empty address for the system bus.
  if (address.empty()) return {};
  SessionBusAnswer answer;
  answer.bus = sessionBusLabel(address);
  sd_bus* bus = nullptr;
  const int error = openBusWithin(address, limit, &bus);
  if (error == 0) {
    sd_bus_close_unref(bus);  // no flush: nothing is queued
    answer.state = SessionBusAnswer::State::answered;
  } else if (error == ETIMEDOUT) {
    answer.state = SessionBusAnswer::State::silent;
  } else {
    answer.state = SessionBusAnswer::State::refused;
    answer.detail = std::strerror(error);
  }
  return answer;
}

void turnSessionBusOff() { ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoBusAddress, 1); }

}  // namespace platform
