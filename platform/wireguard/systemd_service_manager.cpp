/*
 * Queries and stops systemd units with blocking calls over the system D-Bus.
 * openSystemdServiceManager connects, checks that systemd is on the bus and only then hands the
 * connection to a SystemdServiceManager, which closes it when destroyed. Adapter names are checked
 * and turned into unit names before each request, and sd-bus errors leave as positive errno
 * values.
 */
#include <errno.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/systemd/bus_connect.h"
#include "platform/wireguard/service_manager.h"
#include "platform/wireguard/uapi_socket.h"

namespace platform {
namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";

// A hung bus or manager must not hold an adapter start up for long.
constexpr std::chrono::milliseconds kConnectLimit{5000};
// In microseconds, as sd-bus expects: 5 seconds, the same as the connect limit.
constexpr std::uint64_t kAnswerLimitUsec = 5'000'000;

// sd-bus reports failure as a negative errno, so -2 becomes 2 (ENOENT).
int positive(int r) { return r < 0 ? -r : r; }

class SystemdServiceManager : public ServiceManager {
 public:
  explicit SystemdServiceManager(sd_bus* bus) : bus_(bus) {}
  ~SystemdServiceManager() override { sd_bus_flush_close_unref(bus_); }

  int queryService(const std::string& name, ServiceRunState* state) override {
    std::string unit;
    if (int err = unitName(name, &unit); err != 0) return err;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // GetUnit finds only units that systemd has loaded; one that exists on disk but is not loaded
    // also ends as ENOENT.
    int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManagerInterface, "GetUnit", &error, &reply, "s",
                               unit.c_str());
    if (r < 0) {
      bool noUnit = sd_bus_error_has_name(&error, "org.freedesktop.systemd1.NoSuchUnit");
      sd_bus_error_free(&error);
      return noUnit ? ENOENT : positive(r);
    }
    const char* path = nullptr;
    r = sd_bus_message_read(reply, "o", &path);
    // `path` points into the reply, so it is copied before the reply is released.
    std::string unitPath = (r >= 0 && path) ? path : "";
    sd_bus_message_unref(reply);
    if (unitPath.empty()) return EPROTO;
    char* active = nullptr;
    r = sd_bus_get_property_string(bus_, kDestination, unitPath.c_str(), kUnitInterface, "ActiveState", &error,
                                   &active);
    sd_bus_error_free(&error);
    if (r < 0) return positive(r);
    // Only "inactive" and "failed" count as stopped. A unit still "deactivating" is reported
    // Active, so a caller can keep asking until it is really down.
    std::string value = active ? active : "";
    free(active);
    *state = (value == "inactive" || value == "failed") ? ServiceRunState::Stopped : ServiceRunState::Active;
    return 0;
  }

  int stopService(const std::string& name) override {
    std::string unit;
    if (int err = unitName(name, &unit); err != 0) return err;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Success means the stop job was queued, not that the service has ended; queryService tells
    // that. "replace" lets the job take the place of a conflicting one already queued.
    int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManagerInterface, "StopUnit", &error, &reply, "ss",
                               unit.c_str(), "replace");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r < 0 ? positive(r) : 0;
  }

 private:
  // The name comes from our own adapter name; anything else is refused.
  static int unitName(const std::string& name, std::string* unit) {
    if (!isValidAdapterName(name)) return EINVAL;
    *unit = name + ".service";
    return 0;
  }

  sd_bus* bus_;
};

}  // namespace

int openSystemdServiceManager(std::unique_ptr<ServiceManager>* manager) {
  sd_bus* bus = nullptr;
  if (int err = openBusWithin({}, kConnectLimit, &bus); err != 0) return err;
  // Set before the first call, so the limit covers the check below as well as later requests.
  sd_bus_set_method_call_timeout(bus, kAnswerLimitUsec);
  // A bus without systemd on it is no service manager.
  int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", nullptr, nullptr, "s", kDestination);
  if (r < 0) {
    // No manager owns the connection yet, so it has to be closed here.
    sd_bus_flush_close_unref(bus);
    return positive(r);
  }
  *manager = std::make_unique<SystemdServiceManager>(bus);
  return 0;
}

}  // namespace platform
