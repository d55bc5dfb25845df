#include "platform/systemd/unit_restart.h"

#include "platform/systemd/bus_connect.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/format.h>

namespace platform {
namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

using Clock = std::chrono::steady_clock;

// Microseconds left until `deadline`, at least 1 (0 would mean sd-bus's default).
std::uint64_t usecLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  return left > 0 ? std::uint64_t(left) : 1;
}

std::string errorText(int r, const sd_bus_error* error) {
  if (error != nullptr && sd_bus_error_is_set(error))
    return fmt::format("{}: {}", error->name, error->message ? error->message : "");
  return std::strerror(-r);
}

struct JobWatch {
  std::set<std::string> finished;  // job paths, with their result
  std::string resultOf(const std::string& job) const {
    for (const auto& entry : finished)
      if (entry.rfind(job + "\n", 0) == 0) return entry.substr(job.size() + 1);
    return {};
  }
};

int onJobRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
  std::uint32_t id = 0;
  const char* job = nullptr;
  const char* unit = nullptr;
  const char* result = nullptr;
  if (sd_bus_message_read(m, "uoss", &id, &job, &unit, &result) >= 0)
    static_cast<JobWatch*>(userdata)->finished.insert(std::string(job) + "\n" + result);
  return 0;
}

class BusUnitRestarter final : public UnitRestarter {
 public:
  BusUnitRestarter(std::string address, std::chrono::milliseconds limit)
      : address_(std::move(address)), limit_(limit) {}

  UnitRestartResult restartIfRunning(const std::string& unit) override {
    const Clock::time_point deadline = Clock::now() + limit_;
    sd_bus* bus = nullptr;
    if (int r = openBusWithin(address_, limit_, &bus); r != 0)
      return {false, "cannot reach the system bus: " + errorText(-r, nullptr)};

    UnitRestartResult result = restart(bus, unit, deadline);
    // Every call was answered; a flush would wait for a silent peer without limit.
    sd_bus_close_unref(bus);
    return result;
  }

 private:
  static UnitRestartResult restart(sd_bus* bus, const std::string& unit, Clock::time_point deadline) {
    JobWatch watch;
    sd_bus_slot* match = nullptr;
    sd_bus_set_method_call_timeout(bus, usecLeft(deadline));
    // Watched before the call: the job may end before its answer is read.
    int r = sd_bus_match_signal(bus, &match, kSystemd, kManagerPath, kManager, "JobRemoved", onJobRemoved, &watch);
    if (r < 0) return {false, "cannot watch jobs: " + errorText(r, nullptr)};

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Job signals go only to subscribers; an older manager without it still answers.
    sd_bus_set_method_call_timeout(bus, usecLeft(deadline));
    sd_bus_call_method(bus, kSystemd, kManagerPath, kManager, "Subscribe", &error, nullptr, "");
    sd_bus_error_free(&error);

    UnitRestartResult result;
    sd_bus_set_method_call_timeout(bus, usecLeft(deadline));
    r = sd_bus_call_method(bus, kSystemd, kManagerPath, kManager, "TryRestartUnit", &error, &reply, "ss",
                           unit.c_str(), "replace");
    const char* job = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &job);
    if (r < 0) {
      result.failure = "restart refused: " + errorText(r, &error);
    } else {
      const std::string jobPath = job;
      std::string finished;
      while ((finished = watch.resultOf(jobPath)).empty()) {
        r = sd_bus_process(bus, nullptr);
        if (r > 0) continue;
        if (r < 0 || Clock::now() >= deadline) break;
        sd_bus_wait(bus, usecLeft(deadline));
      }
      if (finished == "done") {
        result.ok = true;
      } else {
        result.failure = finished.empty() ? (r < 0 ? "bus failed: " + errorText(r, nullptr)
                                                   : std::string("the restart did not finish in time"))
                                          : "the restart ended with " + finished;
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_slot_unref(match);
    return result;
  }

  std::string address_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<UnitRestarter> makeBusUnitRestarter(std::string busAddress, std::chrono::milliseconds limit) {
  return std::make_shared<BusUnitRestarter>(std::move(busAddress), limit);
}

}  // namespace platform
