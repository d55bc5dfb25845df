/*
 * Builds the setup or verification screen of a sign-in that needs a second factor and passes its
 * outcome to the controller through callbacks that hold it weakly, so an answer arriving after the
 * controller is gone is dropped.
 */
#include "app/shared/modules/login/login_mfa_steps.h"

#include "app/shared/modules/login/common_login_controller.h"
#include "app/shared/modules/mfa_setup/common_mfa_setup_widget.h"
#include "app/shared/modules/mfa_verify/common_mfa_verify_widget.h"

namespace app {

QWidget* buildLoginMfaStep(CommonLoginController& controller, LoginStep step, int contentMaxWidth) {
  std::weak_ptr<CommonLoginController> weak = controller.shared_from_this();
  auto onResult = [weak](const CommonLoginController::FlowResult& result) {
    if (auto c = weak.lock()) c->onMfaResult(result);
  };
  auto onCancel = [weak](std::optional<QString> code) {
    if (auto c = weak.lock()) c->onMfaCancel(std::move(code));
  };
  CommonMfaVerifyConfig config;
  config.size = CommonLoginWidgetSize::normal;
  config.forced = false;
  config.maxWidth = contentMaxWidth;
  const CommonLoginController::FlowResult result = controller.pendingFlowResult.value_or(CommonLoginController::FlowResult());
  QString token = QString::fromStdString(result.flowtoken());
  // The flow result's own token wins; the controller's stored one fills in when nothing is pending
  // or the pending result carries an empty token.
  if (token.isEmpty()) token = controller.flowToken;
  if (step == LoginStep::mfaSetup) {
    return new CommonMfaSetupWidget({token, result, config, onResult, onCancel});
  }
  return new CommonMfaVerifyWidget({token, result, config, onResult, onCancel});
}

bool handleLoginMfaStepBack(QWidget* stepBody) {
  // The cast yields null for a null widget or the verification screen, and back is then reported
  // as not taken.
  if (auto* setup = dynamic_cast<CommonMfaSetupWidget*>(stepBody)) return setup->handleBack();
  return false;
}

}  // namespace app
