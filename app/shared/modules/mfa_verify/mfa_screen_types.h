// What the login and forced screens hand the MFA verification and setup screens.
#pragma once

#include <QString>

#include <functional>
#include <limits>
#include <optional>

#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/modules/login/login_types.h"

namespace app {

// Options of the embedded MFA screens. The two unnamed flags are read by nothing.
struct CommonMfaVerifyConfig {
  CommonLoginWidgetSize size = CommonLoginWidgetSize::normal;
  bool forced = false;
  int maxWidth = std::numeric_limits<int>::max();
  bool flag4 = false;
  bool flag5 = false;
};
using CommonMfaSetupConfig = CommonMfaVerifyConfig;

using MfaResultCallback = std::function<void(const manager::v25::client::Auth::FlowResult&)>;
// An error code when the flow can no longer go on; nothing when the user left.
using MfaCancelCallback = std::function<void(std::optional<QString> errorCode)>;

// One second factor the manager offers for verification.
struct MfaVerifyFactor {
  manager::v25::client::Auth::MfaMethod method = manager::v25::client::Auth::MFA_METHOD_UNSPECIFIED;
  QString maskedTarget;
  QString countryCode;
};

}  // namespace app
