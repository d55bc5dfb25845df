#include "platform/systemd/systemd_service_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/systemd/systemctl.h"
#include "platform/systemd/unit_file.h"

namespace platform {
namespace {

std::string firstLine(const std::string& text) {
  auto end = text.find('\n');
  return text.substr(0, end);
}

}  // namespace

int SystemdServiceManager::checkAccess() {
  return ::access(folder_.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

CreateUnitResult SystemdServiceManager::createUnit(const std::string& unit, const std::string& text,
                                                   int* err) {
  switch (writeNewUnitFile(folder_, unit, text, err)) {
    case UnitWrite::created: return CreateUnitResult::created;
    case UnitWrite::exists: return CreateUnitResult::exists;
    case UnitWrite::failed: break;
  }
  return CreateUnitResult::failed;
}

bool SystemdServiceManager::unitExists(const std::string& unit) {
  struct stat st{};
  return ::lstat((folder_ + "/" + unit).c_str(), &st) == 0;
}

int SystemdServiceManager::removeUnit(const std::string& unit) {
  return ::unlink((folder_ + "/" + unit).c_str()) == 0 ? 0 : errno;
}

void SystemdServiceManager::reload() {
  // Without a running systemd this fails harmlessly: there is nothing to reload.
  runSystemctl({"daemon-reload"});
}

std::optional<bool> SystemdServiceManager::isStopped(const std::string& unit) {
  auto result = runSystemctl({"is-active", unit});
  if (result.spawnError != 0) {
    return std::nullopt;
  }
  std::string state = firstLine(result.output);
  if (state == "inactive" || state == "failed") {
    return true;
  }
  if (state == "active" || state == "activating" || state == "deactivating" ||
      state == "reloading" || state == "refreshing") {
    return false;
  }
  return std::nullopt;
}

bool SystemdServiceManager::requestStop(const std::string& unit) {
  auto result = runSystemctl({"stop", "--no-block", unit});
  return result.spawnError == 0 && result.exitCode == 0;
}

bool SystemdServiceManager::enableNow(const std::string& unit) {
  auto result = runSystemctl({"enable", "--now", unit});
  return result.spawnError == 0 && result.exitCode == 0;
}

bool SystemdServiceManager::disableNow(const std::string& unit) {
  auto result = runSystemctl({"disable", "--now", unit});
  return result.spawnError == 0 && result.exitCode == 0;
}

std::optional<std::string> SystemdServiceManager::unitFileState(const std::string& unit) {
  auto result = runSystemctl({"is-enabled", unit});
  if (result.spawnError != 0) {
    return std::nullopt;
  }
  std::string state = firstLine(result.output);
  if (state.empty() || state == "not-found") {
    return std::nullopt;
  }
  return state;
}

}  // namespace platform
