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

// As long as a systemctl call may take: a stuck manager must not hold up the caller for ever.
constexpr std::uint64_t kAnswerLimitUsec = 20'000'000;
// A bus that does not take a connect at once is hung; the caller may be a service
// starting, which asks this only for a warning.
constexpr std::chrono::milliseconds kConnectLimit{200};

}  // namespace

bool systemdRuns() { return sd_booted() > 0; }

std::optional<std::string> busUnitFileState(const std::string& unit, std::string* failure) {
  sd_bus* bus = nullptr;
  if (int err = openBusWithin({}, kConnectLimit, &bus); err != 0) {
    if (failure)
      *failure = err == ETIMEDOUT ? fmt::format("{} did not answer within {} ms", busLabel({}), kConnectLimit.count())
                                  : fmt::format("connecting to {} failed: {}", busLabel({}), std::strerror(err));
    return std::nullopt;
  }
  sd_bus_set_method_call_timeout(bus, kAnswerLimitUsec);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::optional<std::string> state;
  if (sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                         "org.freedesktop.systemd1.Manager", "GetUnitFileState", &error, &reply, "s",
                         unit.c_str()) >= 0) {
    const char* text = nullptr;
    if (sd_bus_message_read(reply, "s", &text) >= 0 && text != nullptr && *text != '\0' &&
        std::string_view(text) != "not-found")
      state = text;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return state;
}

}  // namespace platform
