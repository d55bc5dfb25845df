#pragma once

#include <functional>
#include <optional>

#include "app/shared/net/version_check/version_checker.h"

namespace app {

class ManagerConfig;

// The post-join version check's input (CheckVersionCompatibility::Inputs::managerVersion):
// the version limits of the configuration in the instance `find` returns (default:
// the registered one); nothing before a configuration was loaded.
std::function<std::optional<orbelan::net::VersionInfo>()> managerVersionSource(
    std::function<ManagerConfig*()> find = {});

}  // namespace app
