/*
 * Builds a function that reads the version limits from the manager configuration at the time of
 * each call, so later loads are picked up.
 */
#include "app/shared/models/manager_config/manager_version_source.h"

#include "app/shared/models/manager_config/manager_config.h"

namespace app {

std::function<std::optional<orbelan::net::VersionInfo>()> managerVersionSource(std::function<ManagerConfig*()> find) {
  // The header only forward-declares ManagerConfig and cannot name its instance method as the
  // default, so an empty `find` is replaced here.
  if (!find) {
    find = &ManagerConfig::instance;
  }
  return [find = std::move(find)]() -> std::optional<orbelan::net::VersionInfo> {
    ManagerConfig* config = find();
    if (!config || !config->version.value()) {
      return std::nullopt;
    }
    const auto& version = *config->version.value();
    orbelan::net::VersionInfo info;
    info.min = version.minimum();
    info.max = version.maximum();
    info.latest = version.latest();
    info.forced.assign(version.forceupdates().begin(), version.forceupdates().end());
    return info;
  };
}

}  // namespace app
