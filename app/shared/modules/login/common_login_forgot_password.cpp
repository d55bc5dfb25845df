// The sign-in screen's hand-over to password recovery.
#include "app/shared/modules/login/common_login_controller.h"

namespace app {

kit::Task<NewLoginActionResult> CommonLoginController::requestForgotPassword(
    std::optional<ForgotPasswordPrefillData> prefill) {
  // The coroutine frame holds this reference, so the controller outlives the wait in deferAndGate
  // and the raw this captured by run stays valid meanwhile.
  auto self = shared_from_this();
  DeferredAction action;
  action.requiresConnection = true;
  action.reloadPageData = true;
  action.showConnectLoading = true;
  action.loadingTarget = DeferredLoadingTarget::none;
  action.run = [this, prefill = std::move(prefill)]() -> kit::Task<NewLoginActionResult> {
    // Stored before the step changes, so a listener on step that reads the prefill finds the new
    // value.
    forgotPasswordPrefill = prefill;
    step.set(LoginStep::forgotPassword);
    co_return NewLoginActionResult::empty();
  };
  co_return co_await deferAndGate(std::move(action));
}

void CommonLoginController::onForgotPasswordClosed() {
  forgotPasswordPrefill.reset();
  step.set(LoginStep::login);
}

}  // namespace app
