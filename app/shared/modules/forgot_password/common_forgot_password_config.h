// Options of the recovery screen: standalone on the sign-in screen, or embedded in
// the account password dialog.
#pragma once

#include <QString>

#include <limits>
#include <optional>

#include "app/shared/modules/forgot_password/forgot_password_session.h"
#include "app/shared/modules/login/login_types.h"

namespace app {

inline constexpr char kAccountRecoveryPrefix[] = "account.recovery";

struct CommonForgotPasswordConfig {
  CommonLoginWidgetSize size = CommonLoginWidgetSize::normal;
  bool loginLayout = true;
  std::optional<PasswordFlowSession> initialSession;
  bool embedded = false;
  bool showSuccessStep = true;
  int maxWidth = std::numeric_limits<int>::max() / 2;
  std::optional<QString> semanticIdPrefix;

  bool small() const { return size == CommonLoginWidgetSize::small; }
  bool accountRecovery() const { return semanticIdPrefix == QLatin1String(kAccountRecoveryPrefix); }
  // "prefix.suffix", none without a prefix.
  std::optional<QString> idOf(const char* suffix) const {
    if (!semanticIdPrefix) return std::nullopt;
    return *semanticIdPrefix + u'.' + QLatin1String(suffix);
  }

  // The account password dialog's options.
  static CommonForgotPasswordConfig accountDialog(PasswordFlowSession session) {
    CommonForgotPasswordConfig config;
    config.size = CommonLoginWidgetSize::small;
    config.loginLayout = false;
    config.initialSession = std::move(session);
    config.embedded = true;
    config.showSuccessStep = false;
    config.semanticIdPrefix = QString::fromLatin1(kAccountRecoveryPrefix);
    return config;
  }
};

}  // namespace app
