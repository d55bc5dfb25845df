/*
 * Converts the UI action and dialog enums to their text names and dialog text back to enums, and
 * builds the payload maps of two dialogs. The name arrays are indexed by enum value, so a dialog
 * table serves both directions: toString reads the slot, byName searches for the text and casts
 * its position. Callbacks travel inside a QVariant and are taken out again by exact type.
 */
#include "app/shared/base/ui_action.h"

#include <array>

namespace appbase {
namespace {

// The order must match UiActionType. An extra name fails to compile, but a missing one leaves a
// null pointer at the end, and a swapped pair changes both names silently.
constexpr std::array<const char*, kUiActionTypeCount> kActionNames{
    "commonShowDialog",
    "commonShowToast",
    "commonShowResult",
    "commonNavigate",
    "commonCloseDialog",
    "commonOpenExternalUrl",
    "commonLoading",
    "commonSetState",
    "deviceManagementCloseDialog",
    "deviceManagementShowResult",
    "configManagerSwitchSuccess",
    "loginManagerChange",
    "loginShowPrivacyDialog",
    "loginShowGoManagerConfirm",
    "loginRequestAppleSignIn",
    "loginShowCancelableLoading",
    "loginRequestGoogleSignIn",
    "loginExitCodeInput",
    "accountSettingNavigateToAccountSecurity",
    "accountSettingNavigateToPasskeyList",
    "moreSettingsNavigateToFeedback",
    "moreSettingsNavigateToNetworkSpace",
    "feedbackRequestExit",
};

constexpr std::array<const char*, 4> kDialogTypeNames{"confirmUnbind", "warning", "know", "deleteAccount"};
constexpr std::array<const char*, 2> kLevelNames{"error", "warning"};

template <typename E, std::size_t N>
std::optional<E> byName(const QVariant& value, const std::array<const char*, N>& names) {
  if (!value.isValid() || value.isNull()) {
    return std::nullopt;
  }
  const QString text = value.toString();
  if (text.isEmpty()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (text == QLatin1String(names[i])) {
      // The position is the enum value: "know" sits at index 2 and becomes
      // CommonShowDialogType::know.
      return static_cast<E>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

QString toString(UiActionType type) { return QString::fromLatin1(kActionNames[static_cast<std::size_t>(type)]); }
QString toString(CommonShowDialogType type) {
  return QString::fromLatin1(kDialogTypeNames[static_cast<std::size_t>(type)]);
}
QString toString(CommonDialogLevel level) { return QString::fromLatin1(kLevelNames[static_cast<std::size_t>(level)]); }

QVariant callbackValue(UiCallback callback) { return QVariant::fromValue(std::move(callback)); }

std::optional<UiCallback> callbackOf(const QVariant& value) {
  // The stored type must be exactly UiCallback; no conversion is tried.
  if (value.metaType() != QMetaType::fromType<UiCallback>()) {
    return std::nullopt;
  }
  UiCallback callback = value.value<UiCallback>();
  // An empty function counts as none, so a returned callback can be called without a further
  // check.
  if (!callback) {
    return std::nullopt;
  }
  return callback;
}

std::optional<CommonShowDialogType> commonShowDialogTypeFrom(const QVariant& value) {
  return byName<CommonShowDialogType>(value, kDialogTypeNames);
}

std::optional<CommonDialogLevel> commonDialogLevelFrom(const QVariant& value) {
  return byName<CommonDialogLevel>(value, kLevelNames);
}

QVariantMap CommonShowDialogPayload::confirmUnbind(const QString& message) {
  return {{"dialog", "confirmUnbind"}, {"title", "unbind"}, {"message", message}, {"barrierDismissible", false}};
}

QVariantMap CommonShowDialogPayload::warning(const QString& info) {
  // The dialog and level texts must stay spelled as in the name tables for the parsers above to
  // recognise them. The last two keys are present but hold null.
  return {{"dialog", "warning"},
          {"title", "disableMfaError"},
          {"info", info},
          {"level", "error"},
          {"barrierDismissible", false},
          {"semanticIdentifier", "account.warning.dialog"},
          {"messageSemanticIdentifier", "account.warning.dialog.message"},
          {"showCancel", QVariant::fromValue(nullptr)},
          {"confirmText", QVariant::fromValue(nullptr)}};
}

}  // namespace appbase
