#include "platform/systemd/unit_restart.h"

#include "platform/systemd/bus_connect.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include <fmt/format.h>

namespace platform {
namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

std::string errorText(int err, const sd_bus_error* error) {
  if (error != nullptr && sd_bus_error_is_set(error))
    return fmt::format("{}: {}", error->name, error->message ? error->message : "");
  return std::strerror(err);
}

// The results of the unit's jobs that ended, by job path. Kept for the unit only and
// few: the job's path is known only once the answer is read, and a bus that floods
// job signals must not grow this without end.
struct JobWatch {
  static constexpr std::size_t kKept = 32;
  std::string unit;
  std::deque<std::pair<std::string, std::string>> finished;
  std::string resultOf(const std::string& job) const {
    for (const auto& [path, result] : finished)
      if (path == job) return result;
    return {};
  }
};

int onJobRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* watch = static_cast<JobWatch*>(userdata);
  std::uint32_t id = 0;
  const char* job = nullptr;
  const char* unit = nullptr;
  const char* result = nullptr;
  if (sd_bus_message_read(m, "uoss", &id, &job, &unit, &result) < 0 || watch->unit != unit) return 0;
  if (watch->finished.size() == JobWatch::kKept) watch->finished.pop_front();
  watch->finished.emplace_back(job, result);
  return 0;
}

class BusUnitRestarter final : public UnitRestarter {
 public:
  BusUnitRestarter(std::string address, std::chrono::milliseconds limit)
      : address_(std::move(address)), limit_(limit) {}

  UnitRestartResult restartIfRunning(const std::string& unit) override {
    // One deadline for the whole exchange, checked on every message the bus sends.
    const BusClock::time_point deadline = BusClock::now() + limit_;
    sd_bus* bus = nullptr;
    if (int err = openBusBefore(address_, deadline, &bus); err != 0)
      return {false, "cannot reach the system bus: " + connectFailure(address_, err, limit_)};

    UnitRestartResult result = restart(bus, unit, deadline);
    // Every call was answered or given up; a flush would wait for a silent peer without limit.
    sd_bus_close_unref(bus);
    return result;
  }

 private:
  UnitRestartResult restart(sd_bus* bus, const std::string& unit, BusClock::time_point deadline) const {
    JobWatch watch{unit, {}};
    sd_bus_slot* match = nullptr;
    // Watched before the call: the job may end before its answer is read. The match
    // is installed on the bus without waiting for the bus to confirm it.
    int r = sd_bus_match_signal_async(bus, &match, kSystemd, kManagerPath, kManager, "JobRemoved", onJobRemoved,
                                      nullptr, &watch);
    if (r < 0) return {false, "cannot watch jobs: " + errorText(-r, nullptr)};

    UnitRestartResult result;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Job signals go only to subscribers; an older manager without it still answers.
    int err = call(bus, deadline, "Subscribe", nullptr, &error, &reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    reply = nullptr;
    if (err == ETIMEDOUT) {
      result.failure = "systemd did not answer in time";
    } else {
      err = call(bus, deadline, "TryRestartUnit", unit.c_str(), &error, &reply);
      const char* job = nullptr;
      if (err == 0) {
        if (int read = sd_bus_message_read(reply, "o", &job); read < 0) err = -read;
      }
      if (err == ETIMEDOUT) {
        result.failure = "systemd did not answer in time";
      } else if (err != 0) {
        result.failure = "restart refused: " + errorText(err, &error);
      } else {
        const std::string jobPath = job;
        err = processBefore(bus, deadline, [&] { return !watch.resultOf(jobPath).empty(); });
        const std::string finished = watch.resultOf(jobPath);
        if (finished == "done") {
          result.ok = true;
        } else if (!finished.empty()) {
          result.failure = "the restart ended with " + finished;
        } else {
          result.failure =
              err == ETIMEDOUT ? std::string("the restart did not finish in time") : "bus failed: " + errorText(err, nullptr);
        }
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_slot_unref(match);
    return result;
  }

  // One method of systemd's manager, with one string and the mode "replace" when `unit` is given.
  static int call(sd_bus* bus, BusClock::time_point deadline, const char* method, const char* unit,
                  sd_bus_error* error, sd_bus_message** reply) {
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(bus, &message, kSystemd, kManagerPath, kManager, method);
    if (r >= 0 && unit != nullptr) r = sd_bus_message_append(message, "ss", unit, "replace");
    const int err = r < 0 ? -r : callBefore(bus, message, deadline, error, reply);
    sd_bus_message_unref(message);
    return err;
  }

  std::string address_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<UnitRestarter> makeBusUnitRestarter(std::string busAddress, std::chrono::milliseconds limit) {
  return std::make_shared<BusUnitRestarter>(std::move(busAddress), limit);
}

}  // namespace platform
