/*
 * Turns a gate error code into one forced-MFA step at a time. handleErrorCode filters the code,
 * resolveMode asks the manager through the flow-resume hook, modeOf reads the answer, and the
 * presenter shows the page. Two marks hold back repeats: handling_ in memory during the run, and
 * the stored pending gate, which outlasts it until clearPending or the start-up check removes it.
 * The presenter and flow-resume hooks must be set before a code arrives, or the step ends with a
 * logged error.
 */
#include "app/shared/net/mfa_gate/mfa_gatekeeper.h"

#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/logging/api_logger.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/logout/logout_locker.h"

namespace app {
namespace {

namespace pb = manager::v25::client;

}  // namespace

MfaGatekeeper& MfaGatekeeper::instance() {
  static MfaGatekeeper gate;
  return gate;
}

bool MfaGatekeeper::isMfaGateCode(const QString& code) { return errors::ErrorCodes::isMfaGateCode(code); }

void MfaGatekeeper::reset() {
  presenter_ = {};
  flowResume_ = {};
  facts_.reset();
  handling_ = false;
}

// Covers a logout that is running or queued and one that started under 3 s ago, so late failures
// of the old session open no page.
bool MfaGatekeeper::logoutInTheWay() { return LogoutLocker::isBusy() || BaseLogoutHandler::hasRecentLogout(); }

kit::Task<void> MfaGatekeeper::handleErrorCode(QString code) {
  if (!isMfaGateCode(code) || logoutInTheWay() || handling_ || !UserLoginStorage::getPendingMfaGate().isEmpty()) {
    co_return;
  }
  // Set before the first await: several calls can fail with the same code at once, and the later
  // ones must find the flag already up.
  handling_ = true;
  auto resolving = resolveMode();
  const std::optional<ForcedMfaMode> mode = co_await resolving;
  // Checked again because a logout may have started while the manager was being asked.
  if (!mode || logoutInTheWay()) {
    handling_ = false;
    co_return;
  }
  if (!presenter_) {
    logUtil().error(QStringLiteral("MFA gate presenter missing for ") + toString(*mode));
    handling_ = false;
    co_return;
  }
  // Stored before the page opens, so a process that ends with the page still open leaves the mark
  // for logoutIfPendingOnStartup.
  UserLoginStorage::setPendingMfaGate(storedName(*mode));
  try {
    auto presenting = presenter_(*mode);
    co_await presenting;
  } catch (...) {
    logUtil().error(QStringLiteral("MFA gate presenter failed for ") + toString(*mode));
  }
  handling_ = false;
}

// A missing hook, a failed call, an exception and a state without an MFA step all come back as
// nothing, and the caller then opens no page.
kit::Task<std::optional<ForcedMfaMode>> MfaGatekeeper::resolveMode() {
  if (!flowResume_) {
    logUtil().error(QStringLiteral("MFA gate flowResume failed"));
    co_return std::nullopt;
  }
  try {
    auto resuming = flowResume_();
    const ApiResult<pb::Auth_FlowResult> result = co_await resuming;
    if (!result.isSuccess || !result.data) {
      const QString code = result.errorCode.value_or(QString());
      logUtil().error(QStringLiteral("MFA gate flowResume failed contractErrorCode=") +
                      (code.isEmpty() ? QStringLiteral("UNKNOWN_CONTRACT_ERROR") : ApiLogger::renderContractErrorCode(code)));
      co_return std::nullopt;
    }
    const auto mode = modeOf(*result.data);
    if (!mode) {
      logUtil().info(QStringLiteral("MFA gate ignored: flowResume state=") +
                     QString::fromStdString(pb::Auth_LoginFlowState_Name(result.data->state())));
    }
    co_return mode;
  } catch (...) {
    logUtil().error(QStringLiteral("MFA gate flowResume failed"));
    co_return std::nullopt;
  }
}

std::optional<ForcedMfaMode> MfaGatekeeper::modeOf(const pb::Auth_FlowResult& result) const {
  switch (result.state()) {
    case pb::Auth_LoginFlowState_LOGIN_FLOW_MFA_SETUP: return ForcedMfaMode::setup;
    case pb::Auth_LoginFlowState_LOGIN_FLOW_MFA_VERIFY: {
      // The manager asks for verification, but a loaded account without a method of its own has
      // nothing to verify with. An empty account id means that the facts are not loaded yet, so
      // the manager's list decides.
      if (facts_ && !facts_->accountId().isEmpty() && !facts_->hasOwnMfaMethod()) {
        return ForcedMfaMode::setup;
      }
      // One specified method is enough for verify; an empty list, or one with unspecified entries
      // alone, ends in setup.
      for (const auto& method : result.availablemfamethods()) {
        if (method.method() != pb::Auth_MfaMethod_MFA_METHOD_UNSPECIFIED) return ForcedMfaMode::verify;
      }
      return ForcedMfaMode::setup;
    }
    default: return std::nullopt;
  }
}

// Needs both a readable mark and an access token; otherwise it returns and leaves the mark as it
// is.
kit::Task<void> MfaGatekeeper::logoutIfPendingOnStartup() {
  const auto mode = forcedMfaModeFromStorage(UserLoginStorage::getPendingMfaGate());
  if (!mode || UserLoginStorage::getAccessToken().isEmpty()) {
    co_return;
  }
  // Cleared ahead of the logout, so that the next start does not act on the same mark again.
  auto clearing = UserLoginStorage::clearPendingMfaGate();
  co_await clearing;
  if (BaseLogoutHandler::globalInstance() == nullptr) {
    logUtil().error(QStringLiteral("MFA pending logout skipped: global handler missing"));
    co_return;
  }
  auto loggingOut = BaseLogoutHandler::logout(LogoutReason::tokenExpired, LogoutType::tokenExpired);
  co_await loggingOut;
}

kit::Task<void> MfaGatekeeper::clearPending() {
  auto clearing = UserLoginStorage::clearPendingMfaGate();
  co_await clearing;
}

}  // namespace app
