/*
 * Serves a small part of systemd's manager interface through sd-bus callbacks that find their
 * object in userdata. Tests set the running units, the job result and whether jobs are held; the
 * callbacks read that state under the same mutex and log what they receive. A try-restart is
 * decided in one locked step, then answered with a job path and, unless jobs are held, followed by
 * JobRemoved for that job.
 */
#include "tests/support/fake_systemd1/fake_systemd1.h"

#include <cerrno>
#include <string_view>

namespace testsupport {

FakeSystemd1::FakeSystemd1(const std::string& busAddress, std::map<std::string, std::string> fileStates)
    : fileStates_(std::move(fileStates)) {
  // Static because sd-bus refers to the table for as long as the object is registered, not just
  // during this constructor.
  static const sd_bus_vtable table[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetUnitFileState", "s", "s", &FakeSystemd1::onGetUnitFileState, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Subscribe", "", "", &FakeSystemd1::onSubscribe, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("TryRestartUnit", "ss", "o", &FakeSystemd1::onTryRestartUnit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("JobRemoved", "uoss", 0),
      SD_BUS_VTABLE_END,
  };
  // Created last, when the state the callbacks use through this is already initialised.
  object_ = std::make_unique<BusObject>(busAddress, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                        "org.freedesktop.systemd1.Manager", table, this);
}

// The bus object goes first, while the mutex and the records its callbacks use still exist.
FakeSystemd1::~FakeSystemd1() { object_.reset(); }

void FakeSystemd1::setRunning(const std::string& unit) {
  std::lock_guard lock(mutex_);
  running_.insert(unit);
}

void FakeSystemd1::holdJobs() {
  std::lock_guard lock(mutex_);
  holdJobs_ = true;
}

void FakeSystemd1::endJobsWith(std::string result) {
  std::lock_guard lock(mutex_);
  jobResult_ = std::move(result);
}

std::vector<std::string> FakeSystemd1::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeSystemd1::restarts(const std::string& unit) {
  std::lock_guard lock(mutex_);
  auto it = restarts_.find(unit);
  return it == restarts_.end() ? 0 : it->second;
}

void FakeSystemd1::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

int FakeSystemd1::onGetUnitFileState(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<FakeSystemd1*>(userdata);
  ++self->fileStateCalls_;
  const char* unit = nullptr;
  // sd-bus turns a negative return from a callback into an error reply, so the caller still gets
  // an answer.
  if (int r = sd_bus_message_read(m, "s", &unit); r < 0) return r;
  self->record(std::string("GetUnitFileState ") + unit);
  // Needs no lock: the table is const after construction.
  auto it = self->fileStates_.find(unit);
  // What systemd answers for a unit it has no file for.
  if (it == self->fileStates_.end()) return -ENOENT;
  return sd_bus_reply_method_return(m, "s", it->second.c_str());
}

int FakeSystemd1::onSubscribe(sd_bus_message* m, void* userdata, sd_bus_error*) {
  static_cast<FakeSystemd1*>(userdata)->record("Subscribe");
  return sd_bus_reply_method_return(m, "");
}

int FakeSystemd1::onTryRestartUnit(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<FakeSystemd1*>(userdata);
  const char* unit = nullptr;
  const char* mode = nullptr;
  if (int r = sd_bus_message_read(m, "ss", &unit, &mode); r < 0) return r;
  // record takes the mutex itself, so it has to stay outside the locked block below; std::mutex is
  // not recursive.
  self->record(std::string("TryRestartUnit ") + unit + " " + mode);
  bool known, running, hold;
  std::uint32_t id;
  std::string result;
  {
    std::lock_guard lock(self->mutex_);
    running = self->running_.count(unit) != 0;
    known = running || self->fileStates_.count(unit) != 0;
    hold = self->holdJobs_;
    result = self->jobResult_;
    // An unknown unit uses up an id as well: if the first request is refused, the next one gets
    // job 2.
    id = self->nextJob_++;
    // Counted whatever the job result is, so a restart set to end as "failed" still adds one; a
    // held job adds none.
    if (running && !hold) ++self->restarts_[unit];
  }
  if (!known)
    return sd_bus_error_setf(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", unit);
  const std::string job = "/org/freedesktop/systemd1/job/" + std::to_string(id);
  // The reply goes out before the signal, so the caller knows the job path by the time JobRemoved
  // names it.
  int r = sd_bus_reply_method_return(m, "o", job.c_str());
  if (r < 0 || hold) return r;
  // A unit that does not run collapses to a job that does nothing, which ends "done".
  return sd_bus_emit_signal(sd_bus_message_get_bus(m), "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                            "JobRemoved", "uoss", id, job.c_str(), unit, running ? result.c_str() : "done");
}

}  // namespace testsupport
