// The service manager in memory, for the tunnel service's install and removal and
// for the application's clean-up of units left behind. Records what it was asked.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/systemd/service_manager.h"

namespace testsupport {

class FakeServiceManager final : public platform::ServiceManager {
 public:
  int accessError = 0;
  bool exists = false;          // the service unit
  bool socketExists = false;    // the socket unit (a name ending in ".socket")
  bool enableRefused = false;
  bool startRefused = false;
  // Why the unit file state could not be asked (empty: the unit is absent).
  std::string unitStateFailure;
  // What systemctl says when it refuses to enable or start.
  std::string enableRefusal =
      "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
      "Failed to connect to bus: Host is down";
  std::string socketText;
  int createError = 0;          // non-zero: creation fails with it
  int removeError = 0;
  // States answered by isStopped, one per query; the last one repeats.
  // nullopt: the query fails.
  std::vector<std::optional<bool>> stoppedAnswers = {true};
  std::optional<std::string> dnsUnitState;
  std::string createdText;
  std::vector<std::string> calls;

  // Units with a state of their own (the application's clean-up); a unit named
  // here exists, and answers its own running flag instead of `stoppedAnswers`.
  struct Unit {
    bool running = false;
  };
  std::map<std::string, Unit> units;
  // A refused stop (polkit), and systemctl that cannot be started at all.
  bool stopRefused = false;
  bool toolMissing = false;
  std::string refusal = "Access denied";

  int checkAccess() override { return accessError; }
  std::string unitFolder() const override { return "/etc/systemd/system"; }
  platform::CreateUnitResult createUnit(const std::string& unit, const std::string& text, int* err) override {
    calls.push_back("create " + unit);
    if (flag(unit)) return platform::CreateUnitResult::exists;
    if (createError != 0) {
      *err = createError;
      return platform::CreateUnitResult::failed;
    }
    flag(unit) = true;
    (isSocket(unit) ? socketText : createdText) = text;
    return platform::CreateUnitResult::created;
  }
  bool unitExists(const std::string& unit) override { return units.contains(unit) || flag(unit); }
  int removeUnit(const std::string& unit) override {
    calls.push_back("remove " + unit);
    if (removeError != 0) {
      failure_ = "Permission denied";
      return removeError;
    }
    units.erase(unit);
    flag(unit) = false;
    return 0;
  }
  bool enable(const std::string& unit) override {
    calls.push_back("enable " + unit);
    if (enableRefused) failure_ = enableRefusal;
    return !enableRefused;
  }
  bool start(const std::string& unit) override {
    calls.push_back("start " + unit);
    if (startRefused) failure_ = enableRefusal;
    return !startRefused;
  }
  bool disableNow(const std::string& unit) override {
    calls.push_back("disable " + unit);
    return true;
  }
  void reload() override { calls.push_back("reload"); }
  std::optional<bool> isStopped(const std::string& unit) override {
    ++queries;
    if (toolMissing) {
      failure_ = "systemctl: No such file or directory";
      return std::nullopt;
    }
    if (auto it = units.find(unit); it != units.end()) return !it->second.running;
    size_t i = std::min(queries - 1, stoppedAnswers.size() - 1);
    return stoppedAnswers[i];
  }
  bool requestStop(const std::string& unit) override {
    calls.push_back("stop " + unit);
    if (toolMissing) {
      failure_ = "systemctl: No such file or directory";
      return false;
    }
    if (stopRefused) {
      failure_ = refusal;
      return false;
    }
    if (auto it = units.find(unit); it != units.end()) it->second.running = false;
    return true;
  }
  std::optional<std::string> unitFileState(const std::string& unit) override {
    calls.push_back("state " + unit);
    if (!dnsUnitState) failure_ = unitStateFailure;
    return dnsUnitState;
  }
  std::string lastFailure() const override { return failure_; }

  size_t queries = 0;

 private:
  static bool isSocket(const std::string& unit) { return unit.ends_with(".socket"); }
  bool& flag(const std::string& unit) { return isSocket(unit) ? socketExists : exists; }
  std::string failure_;
};

}  // namespace testsupport
