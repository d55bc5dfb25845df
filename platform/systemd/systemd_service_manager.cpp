/*
 * Manages units in two ways: creating, finding and removing them are plain file operations in the
 * unit folder, while state changes go through systemctl. The file operations do not notify
 * systemd, so a caller follows them with reload(). Failed systemctl runs pass through succeeded(),
 * which stores the reason in lastFailure_. A later success there does not clear it, so read it
 * right after the call that failed.
 */
#include "platform/systemd/systemd_service_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/systemd/systemctl.h"
#include "platform/systemd/unit_file.h"

namespace platform {
namespace {

std::string firstLine(const std::string& text) {
  auto end = text.find('\n');
  // Without a newline, end is npos and substr returns the whole text.
  return text.substr(0, end);
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

int SystemdServiceManager::checkAccess() {
  // Adding or removing a directory entry needs both write and search permission on the folder.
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
  // lstat does not follow links, so a unit that is a dangling link still counts as existing.
  return ::lstat((folder_ + "/" + unit).c_str(), &st) == 0;
}

bool SystemdServiceManager::succeeded(const SystemctlResult& result) {
  if (result.spawnError != 0) {
    lastFailure_ = "systemctl: " + std::string(std::strerror(result.spawnError));
    return false;
  }
  if (result.exitCode == 0) return true;
  lastFailure_ = trimmed(result.errorOutput);
  // A silent failure still gets a reason, such as "systemctl exited with 5".
  if (lastFailure_.empty()) lastFailure_ = "systemctl exited with " + std::to_string(result.exitCode);
  return false;
}

int SystemdServiceManager::removeUnit(const std::string& unit) {
  if (::unlink((folder_ + "/" + unit).c_str()) == 0) return 0;
  const int err = errno;
  lastFailure_ = std::strerror(err);
  return err;
}

std::vector<std::string> SystemdServiceManager::withAskOption(std::vector<std::string> args) const {
  // Inserted after the verb, so args must hold at least one item: "stop --no-block x" becomes
  // "stop --no-ask-password --no-block x".
  if (!askPassword_) args.insert(args.begin() + 1, "--no-ask-password");
  return args;
}

void SystemdServiceManager::reload() {
  // Without a running systemd this fails harmlessly: there is nothing to reload.
  runSystemctl(withAskOption({"daemon-reload"}));
}

std::optional<bool> SystemdServiceManager::isStopped(const std::string& unit) {
  // is-active exits with nonzero for a stopped unit, so the printed word decides here and not the
  // exit code.
  auto result = runSystemctl({"is-active", unit});
  if (result.spawnError != 0) {
    succeeded(result);
    return std::nullopt;
  }
  std::string state = firstLine(result.output);
  if (state == "inactive" || state == "failed") {
    return true;
  }
  // A unit on its way down is not stopped yet, so a caller that polls keeps waiting through
  // "deactivating".
  if (state == "active" || state == "activating" || state == "deactivating" ||
      state == "reloading" || state == "refreshing") {
    return false;
  }
  // Empty output also ends here, as an unknown state.
  lastFailure_ = "unknown unit state \"" + state + "\"";
  return std::nullopt;
}

bool SystemdServiceManager::requestStop(const std::string& unit) {
  return succeeded(runSystemctl(withAskOption({"stop", "--no-block", unit})));
}

// Two runs, not "enable --now": without a running systemd the enable is done (the
// links are made) and only the start fails, and the caller says which.
bool SystemdServiceManager::enable(const std::string& unit) { return succeeded(runSystemctl({"enable", unit})); }

bool SystemdServiceManager::start(const std::string& unit) { return succeeded(runSystemctl({"start", unit})); }

bool SystemdServiceManager::disableNow(const std::string& unit) {
  return succeeded(runSystemctl({"disable", "--now", unit}));
}

std::optional<std::string> SystemdServiceManager::unitFileState(const std::string& unit) {
  // A question over the bus: systemctl would cost a process start of tens of milliseconds.
  if (!managerRuns_) return std::nullopt;
  // An unknown unit gives nullopt without a reason, so an older failure must not remain to be
  // taken for this one's.
  lastFailure_.clear();
  return busUnitFileState(unit, &lastFailure_);
}

}  // namespace platform
