// The values the sign-in screen and its controller hand each other.
#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "app/kit/future.h"

namespace app {

enum class CommonLoginWidgetSize { normal, small };

// Options of the sign-in screen. The four unnamed flags are read by nothing.
struct CommonLoginConfig {
  bool connectOnOpen = true;
  bool flag2 = true;
  bool flag3 = false;
  bool skipInvitationAfterLogin = true;
  bool flag5 = false;
  bool flag6 = false;
  CommonLoginWidgetSize size = CommonLoginWidgetSize::normal;
};

enum class LoginMethodsStatus { loading, cached, ready, error };
enum class PhoneCountrySource { localeDefault, lastLoginSnapshot, userSelected };
enum class LoginStep { login, mfaVerify, mfaSetup, forgotPassword };
enum class DeferredLoadingTarget { none, login, code, passkey };

// What a gated action gives the view: a failure text to show, or nothing.
struct NewLoginActionResult {
  bool revalidateAccount = false;
  bool revalidateForm = false;
  bool revalidateCode = false;
  std::optional<QString> message;

  static NewLoginActionResult empty() { return {}; }
  static NewLoginActionResult failed(std::optional<QString> text) {
    NewLoginActionResult result;
    result.message = std::move(text);
    return result;
  }
  bool isEmpty() const { return !message; }
};

// One attempt: the success flag of the last manager call and the text to show.
struct LoginAttemptResult {
  bool ok = false;
  std::optional<QString> message;
};

// A login action held behind the privacy agreement.
struct DeferredAction {
  std::function<kit::Task<NewLoginActionResult>()> run;
  bool reloadPageData = false;
  bool requiresConnection = false;
  DeferredLoadingTarget loadingTarget = DeferredLoadingTarget::none;
  bool showConnectLoading = false;
};

}  // namespace app
