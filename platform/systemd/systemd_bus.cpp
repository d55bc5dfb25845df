#include "platform/systemd/systemd_bus.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "platform/systemd/bus_connect.h"

namespace platform {
namespace {

// The caller may be a service starting, which asks this only for a warning: the
// connect and the answer together get this long.
constexpr std::chrono::milliseconds kQuestionLimit{200};

}  // namespace

bool systemdRuns() { return sd_booted() > 0; }

std::optional<std::string> busUnitFileState(const std::string& unit, std::string* failure) {
  const BusClock::time_point deadline = BusClock::now() + kQuestionLimit;
  sd_bus* bus = nullptr;
  if (int err = openBusBefore({}, deadline, &bus); err != 0) {
    if (failure) *failure = connectFailure({}, err, kQuestionLimit);
    return std::nullopt;
  }
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::optional<std::string> state;
  int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                         "org.freedesktop.systemd1.Manager", "GetUnitFileState");
  if (r >= 0) r = sd_bus_message_append(call, "s", unit.c_str());
  const int err = r < 0 ? -r : callBefore(bus, call, deadline, &error, &reply);
  if (err == 0) {
    const char* text = nullptr;
    if (sd_bus_message_read(reply, "s", &text) >= 0 && text != nullptr && *text != '\0' &&
        std::string_view(text) != "not-found")
      state = text;
  } else if (err == ETIMEDOUT && failure) {
    // The bus took the connect: systemd, or the bus in front of it, is what stays silent.
    *failure = fmt::format("systemd on {} did not answer within {} ms", busLabel({}), kQuestionLimit.count());
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_close_unref(bus);  // no flush: a silent peer would hold it
  return state;
}

}  // namespace platform
