/*
 * Holds the log names of reasons and types and the rules by which the logout sequence picks its
 * steps for a type. A normal logout shows the overlay, tells the manager and reports success;
 * modifyPassword does the same without the manager; tokenExpired has neither overlay nor server
 * call but still shows a message.
 */
#include "app/shared/net/logout/logout_reason.h"

namespace app {

QString toString(std::optional<LogoutReason> reason) {
  if (!reason) return QStringLiteral("null");
  switch (*reason) {
    case LogoutReason::deviceUnbind: return QStringLiteral("LogoutReason.deviceUnbind");
    case LogoutReason::tokenExpired: return QStringLiteral("LogoutReason.tokenExpired");
    case LogoutReason::streamLogout: return QStringLiteral("LogoutReason.streamLogout");
    case LogoutReason::modifyPassword: return QStringLiteral("LogoutReason.modifyPassword");
    case LogoutReason::managerUnavailable: return QStringLiteral("LogoutReason.managerUnavailable");
    case LogoutReason::deleteAccount: return QStringLiteral("LogoutReason.deleteAccount");
    case LogoutReason::versionIncompatible: return QStringLiteral("LogoutReason.versionIncompatible");
  }
  // Reached for a value outside the enumerators; the switch has no default, so compilers can warn
  // when a new reason lacks a case.
  return QStringLiteral("null");
}

QString toString(LogoutType type) {
  switch (type) {
    case LogoutType::tokenExpired: return QStringLiteral("LogoutType.tokenExpired");
    case LogoutType::autoLoginFailed: return QStringLiteral("LogoutType.autoLoginFailed");
    case LogoutType::normal: return QStringLiteral("LogoutType.normal");
    case LogoutType::modifyPassword: return QStringLiteral("LogoutType.modifyPassword");
    case LogoutType::forced: return QStringLiteral("LogoutType.forced");
    case LogoutType::deleteAccount: return QStringLiteral("LogoutType.deleteAccount");
    case LogoutType::versionIncompatible: return QStringLiteral("LogoutType.versionIncompatible");
  }
  return QStringLiteral("LogoutType.normal");
}

// A new type falls into the default and gets no overlay until it is listed here.
bool showsLoadingOverlay(LogoutType type) {
  switch (type) {
    case LogoutType::normal:
    case LogoutType::forced:
    case LogoutType::versionIncompatible:
    case LogoutType::modifyPassword: return true;
    default: return false;
  }
}

bool tellsManager(LogoutType type) {
  return type == LogoutType::normal || type == LogoutType::forced || type == LogoutType::versionIncompatible;
}

// The success flag matters only when this is true: autoLoginFailed ends silently, although
// messageIsSuccess would answer true for it.
bool showsLogoutMessage(LogoutType type) { return type != LogoutType::autoLoginFailed; }

bool messageIsSuccess(LogoutType type) { return type != LogoutType::forced; }

}  // namespace app
