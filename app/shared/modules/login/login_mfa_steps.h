// The login screen's MFA steps: the verification or setup screen for the flow
// result that asked for it, reporting to the login controller.
#pragma once

#include <QWidget>

#include "app/shared/modules/login/login_types.h"

namespace app {

class CommonLoginController;

// The step's screen; `step` is mfaVerify or mfaSetup and the controller holds its flow result.
QWidget* buildLoginMfaStep(CommonLoginController& controller, LoginStep step, int contentMaxWidth);
// The system back action inside `step` (the setup's code step goes back to its main step); whether it was taken.
bool handleLoginMfaStepBack(QWidget* stepBody);

}  // namespace app
