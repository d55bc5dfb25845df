/*
 * Builds the version check once per locator and hooks it into the client's join. Gaps in the parts
 * are filled first, then the checker and the check that uses it are created and registered, and
 * last the client receives the check as its join step. On a repeated call the early return means
 * the new parts are ignored.
 */
#include "app/shared/net/version_check/version_check_registration.h"

#include <QCoreApplication>

#include "app/shared/net/grpc_client/grpc_client_registration.h"
#include "app/shared/net/version_check/join_version_step.h"

namespace orbelan::net {

std::shared_ptr<CheckVersionCompatibility> registerVersionCheck(kit::Locator& locator, VersionCheckParts parts) {
  if (auto existing = locator.find<CheckVersionCompatibility>()) {
    return existing;
  }
  std::shared_ptr<GrpcClient> client = registerGrpcClient(locator);
  if (!parts.dialogs.launcher) {
    parts.dialogs.launcher = std::make_shared<DesktopUrlLauncher>();
  }
  if (!parts.dialogs.leaveManager) {
    parts.dialogs.leaveManager = leaveManagerAction(*client);
  }
  if (!parts.dialogs.logoutVersionIncompatible) {
    parts.dialogs.logoutVersionIncompatible = logoutVersionIncompatibleAction();
  }
  auto checker = locator.put<VersionChecker>(makeVersionChecker(std::move(parts.dialogs), parts.websiteUrl), {}, true);
  CheckVersionCompatibility::Inputs inputs;
  // The client is handed a step that owns the check, so a strong pointer in the check's inputs
  // would close an ownership cycle. A client that is gone counts as not connected.
  std::weak_ptr<GrpcClient> weakClient = client;
  inputs.isConnected = [weakClient] {
    auto alive = weakClient.lock();
    return alive && alive->isConnected();
  };
  inputs.appVersion = parts.appVersion ? std::move(parts.appVersion)
                                       : [] { return QCoreApplication::applicationVersion().toStdString(); };
  // With this default the check finds no limits and returns success without a dialog.
  inputs.managerVersion = parts.managerVersion ? std::move(parts.managerVersion)
                                               : [] { return std::optional<VersionInfo>(); };
  auto check = locator.put<CheckVersionCompatibility>(
      std::make_shared<CheckVersionCompatibility>(std::move(inputs), std::move(checker)), {}, true);
  client->setVersionCheck(joinVersionStep(check));
  return check;
}

}  // namespace orbelan::net
