#include "platform/systemd/bus_connect.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
  if (r >= 0) r = sd_bus_set_bus_client(*bus, 1);
  if (r >= 0) r = sd_bus_start(*bus);
  if (r < 0) {
    sd_bus_unref(*bus);
    *bus = nullptr;
  }
  return r;
}

}  // namespace

int openBusWithin(const std::string& address, std::chrono::milliseconds limit, sd_bus** out) {
  using Clock = std::chrono::steady_clock;
  *out = nullptr;
  sd_bus* bus = nullptr;
  int r = startBus(address, &bus);
  if (r < 0) return -r;
  const auto deadline = Clock::now() + limit;
  while ((r = sd_bus_is_ready(bus)) == 0) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      r = -ETIMEDOUT;
      break;
    }
    r = sd_bus_wait(bus, std::uint64_t(left.count()));
    if (r < 0) break;
  }
  if (r < 0) {
    sd_bus_close_unref(bus);
    return -r;
  }
  *out = bus;
  return 0;
}

std::string busLabel(const std::string& address) {
  // A plain socket address by its file: the service log hides "path=" values.
  const auto readable = [](const std::string& text) {
    constexpr std::string_view kUnixPath = "unix:path=";
    if (text.starts_with(kUnixPath) && text.find(',') == std::string::npos)
      return "socket " + text.substr(kUnixPath.size());
    return text;
  };
  if (!address.empty()) return "the bus (" + readable(address) + ")";
  const char* fromEnvironment = std::getenv(kSystemBusAddressEnv);
  const bool given = fromEnvironment != nullptr && *fromEnvironment != '\0';
  return "the system bus (" + readable(given ? fromEnvironment : kDefaultSystemBusAddress) + ")";
}

}  // namespace platform
