#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tunnel_service/service/host_platform.h"

namespace testsupport {

// A service manager in memory; records what the host asked of it.
class FakeServiceManager final : public platform::ServiceManager {
 public:
  int accessError = 0;
  bool exists = false;          // the service unit
  bool socketExists = false;    // the socket unit (a name ending in ".socket")
  bool enableRefused = false;
  std::string socketText;
  int createError = 0;          // non-zero: creation fails with it
  int removeError = 0;
  // States answered by isStopped, one per query; the last one repeats.
  // nullopt: the query fails.
  std::vector<std::optional<bool>> stoppedAnswers = {true};
  std::optional<std::string> dnsUnitState;
  std::string createdText;
  std::vector<std::string> calls;

  int checkAccess() override { return accessError; }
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
  bool unitExists(const std::string& unit) override { return flag(unit); }
  int removeUnit(const std::string& unit) override {
    calls.push_back("remove " + unit);
    if (removeError == 0) flag(unit) = false;
    return removeError;
  }
  bool enableNow(const std::string& unit) override {
    calls.push_back("enable " + unit);
    return !enableRefused;
  }
  bool disableNow(const std::string& unit) override {
    calls.push_back("disable " + unit);
    return true;
  }
  void reload() override { calls.push_back("reload"); }
  std::optional<bool> isStopped(const std::string&) override {
    ++queries;
    size_t i = std::min(queries - 1, stoppedAnswers.size() - 1);
    return stoppedAnswers[i];
  }
  bool requestStop(const std::string& unit) override {
    calls.push_back("stop " + unit);
    return true;
  }
  std::optional<std::string> unitFileState(const std::string& unit) override {
    calls.push_back("state " + unit);
    return dnsUnitState;
  }

  size_t queries = 0;

 private:
  static bool isSocket(const std::string& unit) { return unit.ends_with(".socket"); }
  bool& flag(const std::string& unit) { return isSocket(unit) ? socketExists : exists; }
};

// A host platform over fakes: what it prints and sleeps is recorded.
struct FakeHostPlatform {
  std::shared_ptr<FakeServiceManager> services = std::make_shared<FakeServiceManager>();
  std::vector<platform::InterfaceDriver> drivers;
  platform::CapabilityRestriction restriction;
  std::vector<int> keptAsked;
  std::string programPath = "/opt/orbelan/bin/tunnelsvc";
  int programPathError = 0;
  std::string printed;
  std::string printedErrors;
  bool groupExists = true;
  int groupError = 0;
  std::vector<std::string> groupsMade;
  int sleptMs = 0;
  int sleeps = 0;
  // What the service manager passed on; nothing by default.
  std::optional<platform::PassedSocket> passed;

  tunnelsvc::HostPlatform make() {
    tunnelsvc::HostPlatform p;
    p.services = services;
    p.listDrivers = [this] { return drivers; };
    p.restrictCapabilities = [this](const std::vector<int>& keep) {
      keptAsked = keep;
      return restriction;
    };
    p.programPath = [this](int* err) {
      *err = programPathError;
      return programPathError == 0 ? programPath : std::string();
    };
    p.sleep = [this](std::chrono::milliseconds d) {
      sleptMs += static_cast<int>(d.count());
      ++sleeps;
    };
    p.print = [this](const std::string& text) { printed += text; };
    p.printError = [this](const std::string& text) { printedErrors += text; };
    p.passedSocket = [this] { return passed.value_or(platform::PassedSocket{}); };
    p.ensureGroup = [this](const std::string& group, bool* created) {
      *created = false;
      if (groupError != 0) return groupError;
      if (!groupExists) {
        groupsMade.push_back(group);
        groupExists = true;
        *created = true;
      }
      return 0;
    };
    return p;
  }
};

}  // namespace testsupport
