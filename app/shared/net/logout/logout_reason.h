// Why a session ended, and what kind of logout it is: the kind decides the
// loading overlay, the server logout and how the message is shown.
#pragma once

#include <QString>

#include <optional>

namespace app {

enum class LogoutReason {
  deviceUnbind,
  tokenExpired,
  streamLogout,
  modifyPassword,
  managerUnavailable,
  deleteAccount,
  versionIncompatible,
};

enum class LogoutType {
  tokenExpired,
  autoLoginFailed,
  normal,
  modifyPassword,
  forced,
  deleteAccount,
  versionIncompatible,
};

// "LogoutReason.tokenExpired"; "null" for no reason.
QString toString(std::optional<LogoutReason> reason);
// "LogoutType.normal".
QString toString(LogoutType type);

bool showsLoadingOverlay(LogoutType type);
// The manager is told (AuthLogout).
bool tellsManager(LogoutType type);
bool showsLogoutMessage(LogoutType type);
// The message step's success flag: false only for a forced logout.
bool messageIsSuccess(LogoutType type);

}  // namespace app
