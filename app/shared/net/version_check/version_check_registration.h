#pragma once

// Wires the version check into the manager channel and the service locator: the
// checker with its dialogs on the navigator, the post-join check, and the join's
// version step.

#include "app/kit/locator.h"
#include "app/shared/net/version_check/check_version_compatibility.h"
#include "app/shared/net/version_check/navigator_version_dialog_host.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orbelan::net {

struct VersionCheckParts {
  // The official website the dialogs open (a setting).
  std::string websiteUrl;
  // Unset: the application's version (QCoreApplication::applicationVersion).
  std::function<std::string()> appVersion;
  // The limits of the manager's global configuration; unset: none published.
  std::function<std::optional<VersionInfo>()> managerVersion;
  // Unset launcher: the system browser. Unset leaveManager: the channel shut down
  // and the stored session removed. Unset logoutVersionIncompatible: the
  // application's logout sequence.
  NavigatorVersionDialogHost::Dependencies dialogs;
};

// Registers VersionChecker and CheckVersionCompatibility (permanent) and makes the
// registered GrpcClient (registered first when missing) run the check after a
// join that asks for it. An existing registration is returned unchanged.
std::shared_ptr<CheckVersionCompatibility> registerVersionCheck(kit::Locator& locator, VersionCheckParts parts);

}  // namespace orbelan::net
