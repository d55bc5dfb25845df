/*
 * Gives each removal its action text and its confirmation key through fixed switches, and turns a
 * text back into an action by running the first switch over the `all` array, so both directions
 * share one spelling.
 */
#include "app/shared/modules/account_setting/common_account_setting_dialog_action.h"

namespace app {

QString CommonAccountSettingDialogActions::actionText(CommonAccountSettingDialogAction action) {
  switch (action) {
    case CommonAccountSettingDialogAction::unbindPhone:
      return QStringLiteral("unbindPhone");
    case CommonAccountSettingDialogAction::unbindEmail:
      return QStringLiteral("unbindEmail");
    case CommonAccountSettingDialogAction::unbindTotp:
      return QStringLiteral("unbindTotp");
    case CommonAccountSettingDialogAction::unbindApple:
      return QStringLiteral("unbindApple");
    case CommonAccountSettingDialogAction::unbindGoogle:
      return QStringLiteral("unbindGoogle");
  }
  return {};
}

// The key can't be built from the action text: unbindPhone gives confirmUnbindPhone, but
// unbindApple gives confirmUnbindAppleId, with an added "Id".
QString CommonAccountSettingDialogActions::confirmationKey(CommonAccountSettingDialogAction action) {
  switch (action) {
    case CommonAccountSettingDialogAction::unbindPhone:
      return QStringLiteral("confirmUnbindPhone");
    case CommonAccountSettingDialogAction::unbindEmail:
      return QStringLiteral("confirmUnbindEmail");
    case CommonAccountSettingDialogAction::unbindTotp:
      return QStringLiteral("confirmUnbindTotp");
    case CommonAccountSettingDialogAction::unbindApple:
      return QStringLiteral("confirmUnbindAppleId");
    case CommonAccountSettingDialogAction::unbindGoogle:
      return QStringLiteral("confirmUnbindGoogleId");
  }
  return {};
}

std::optional<CommonAccountSettingDialogAction> CommonAccountSettingDialogActions::from(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  // The search sees only what `all` lists, so a new action must be added there as well as to both
  // switches.
  for (CommonAccountSettingDialogAction action : all) {
    if (actionText(action) == text) return action;
  }
  return std::nullopt;
}

}  // namespace app
