// The removals on the account security screen that need the user's confirmation,
// each with the action text the confirmation hands back.
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace app {

enum class CommonAccountSettingDialogAction { unbindPhone, unbindEmail, unbindTotp, unbindApple, unbindGoogle };

struct CommonAccountSettingDialogActions {
  static constexpr std::array<CommonAccountSettingDialogAction, 5> all{
      CommonAccountSettingDialogAction::unbindPhone, CommonAccountSettingDialogAction::unbindEmail,
      CommonAccountSettingDialogAction::unbindTotp, CommonAccountSettingDialogAction::unbindApple,
      CommonAccountSettingDialogAction::unbindGoogle};

  static QString actionText(CommonAccountSettingDialogAction action);
  // The confirmation's text key ("confirmUnbindPhone", ...).
  static QString confirmationKey(CommonAccountSettingDialogAction action);
  // Exact, case-sensitive match of the action text; none for an empty or unknown text.
  static std::optional<CommonAccountSettingDialogAction> from(const QString& text);
};

}  // namespace app
