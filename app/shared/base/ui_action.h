// The typed UI actions a controller posts to its view, the kinds and levels of the
// commonShowDialog payload and the payloads the account screens post.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace appbase {

enum class UiActionType {
  commonShowDialog,
  commonShowToast,
  commonShowResult,
  commonNavigate,
  commonCloseDialog,
  commonOpenExternalUrl,
  commonLoading,
  commonSetState,
  deviceManagementCloseDialog,
  deviceManagementShowResult,
  configManagerSwitchSuccess,
  loginManagerChange,
  loginShowPrivacyDialog,
  loginShowGoManagerConfirm,
  loginRequestAppleSignIn,
  loginShowCancelableLoading,
  loginRequestGoogleSignIn,
  loginExitCodeInput,
  accountSettingNavigateToAccountSecurity,
  accountSettingNavigateToPasskeyList,
  moreSettingsNavigateToFeedback,
  moreSettingsNavigateToNetworkSpace,
  feedbackRequestExit,
};
inline constexpr int kUiActionTypeCount = static_cast<int>(UiActionType::feedbackRequestExit) + 1;

QString toString(UiActionType type);

// A callback without parameters carried in an action's data slot (the cancel
// callback of commonLoading).
using UiCallback = std::function<void()>;
QVariant callbackValue(UiCallback callback);
// The callback in `value`, or none when it holds anything else.
std::optional<UiCallback> callbackOf(const QVariant& value);

enum class CommonShowDialogType { confirmUnbind, warning, know, deleteAccount };
enum class CommonDialogLevel { error, warning };

QString toString(CommonShowDialogType type);
QString toString(CommonDialogLevel level);

// Null gives none; otherwise the value's text form is compared, case and all, with
// each name in declaration order.
std::optional<CommonShowDialogType> commonShowDialogTypeFrom(const QVariant& value);
std::optional<CommonDialogLevel> commonDialogLevelFrom(const QVariant& value);

struct CommonShowDialogPayload {
  static QVariantMap confirmUnbind(const QString& message);
  static QVariantMap warning(const QString& info);
};

}  // namespace appbase

// std::function<void()> is both UiCallback and ActionCallback; declared once.
#ifndef ORBELAN_VOID_CALLBACK_METATYPE
#define ORBELAN_VOID_CALLBACK_METATYPE
Q_DECLARE_METATYPE(std::function<void()>)
#endif
