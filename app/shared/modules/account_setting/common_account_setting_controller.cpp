/*
 * Reads the account's phone, email, TOTP, Apple, Google and password state from the user model and
 * sends changes to the user service. An unbind takes two steps: a request runs the guards and
 * posts a confirmation dialog carrying the action's text, and that text later comes back to
 * handleConfirmedAction, which makes the call and posts a toast. Nothing is removed in the first
 * step. Binds and renames return their result to the caller instead.
 */
#include "app/shared/modules/account_setting/common_account_setting_controller.h"

#include "app/kit/locator.h"
#include "app/shared/common/utils/get_reg_exp.h"
#include "app/shared/models/manager_config/global_config_login_methods_x.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/net/errors/call_context.h"
#include "app/shared/net/user_service/user_service.h"

namespace app {

namespace {

using Action = CommonAccountSettingDialogAction;
using Actions = CommonAccountSettingDialogActions;
using X = GlobalConfigLoginMethodsX;

enum class Guard { mfa, login };

// Phone and email serve both as second factor and as sign-in method, so they need both checks;
// TOTP counts only as a factor, Apple and Google only as sign-in methods. The order matters:
// requestUnbind stops at the first refusal, so the MFA warning wins when both would fail.
std::vector<Guard> guardsOf(Action action) {
  switch (action) {
    case Action::unbindPhone:
    case Action::unbindEmail:
      return {Guard::mfa, Guard::login};
    case Action::unbindTotp:
      return {Guard::mfa};
    case Action::unbindApple:
    case Action::unbindGoogle:
      return {Guard::login};
  }
  return {};
}

// True when the manager's loaded sign-in methods pass `test`; false while none are loaded.
template <typename Test>
bool offered(Test test) {
  // A missing config and an empty method list both count as not offered, which keeps
  // loginMethodCount low and so makes canUnbindDirectly refuse.
  const ManagerConfig* config = ManagerConfig::instance();
  if (config == nullptr) return false;
  const auto& methods = config->loginMethods.value();
  return methods.has_value() && test(*methods);
}

}  // namespace

CommonAccountSettingController::CommonAccountSettingController(CommonAccountSettingConfig config,
                                                               std::shared_ptr<UserModel> userModel,
                                                               std::shared_ptr<UserService> userService)
    : config_(config), userModel_(std::move(userModel)), userService_(std::move(userService)) {
  auto& locator = kit::Locator::instance();
  // The lookups run only for arguments left null, so a caller's own instances are kept.
  if (!userModel_) userModel_ = locator.find<UserModel>();
  if (!userService_) userService_ = locator.find<UserService>();
}

// The task is not awaited, so start-up does not wait for the service's answer.
void CommonAccountSettingController::init() { auto started = refreshUserInfo(); }

kit::Task<void> CommonAccountSettingController::refreshUserInfo() {
  if (!userService_) co_return;
  auto refresh = userService_->getUserInfo();
  co_await refresh;
}

// One stored phone number feeds both counts: it is a second factor and, when phone codes are
// offered, a sign-in method.
bool CommonAccountSettingController::hasPhone() const {
  return userModel_ && !userModel_->mfaMethods.value().phone.isEmpty();
}
bool CommonAccountSettingController::hasEmail() const {
  return userModel_ && !userModel_->mfaMethods.value().email.isEmpty();
}
bool CommonAccountSettingController::hasTotp() const { return userModel_ && userModel_->mfaMethods.value().totp; }
bool CommonAccountSettingController::hasApple() const { return userModel_ && userModel_->appleBound.value(); }
bool CommonAccountSettingController::hasGoogle() const { return userModel_ && userModel_->googleBound.value(); }

// Suppose email codes, Google and passwords are offered and the account holds an email, a phone
// and a password. Email and password count, giving 2; the phone does not, because phone codes are
// not offered.
int CommonAccountSettingController::loginMethodCount() const {
  int count = 0;
  if (offered(X::emailCode) && hasEmail()) ++count;
  if (offered(X::phoneCode) && hasPhone()) ++count;
  if (offered(X::apple) && hasApple()) ++count;
  if (offered(X::google) && hasGoogle()) ++count;
  if (offered(X::usernameAndPassword) && userModel_ && userModel_->hasPassword.value()) ++count;
  return count;
}

int CommonAccountSettingController::mfaMethodCount() const {
  return (hasTotp() ? 1 : 0) + (hasPhone() ? 1 : 0) + (hasEmail() ? 1 : 0);
}

// Looks at the count before the removal: 2 leaves at least one afterwards, while 1 or 0 posts the
// warning and refuses.
bool CommonAccountSettingController::canUnbindDirectly() {
  if (loginMethodCount() >= 2) return true;
  emitUiAction(appbase::UiActionType::commonShowDialog,
               appbase::CommonShowDialogPayload::warning(QStringLiteral("disableUnbindWarning")));
  return false;
}

// With MFA off a factor may go even if it is the last. With MFA on, phone plus TOTP gives 2 and
// passes, but TOTP alone gives 1 and is refused.
bool CommonAccountSettingController::canUnbindMfaMethod() {
  const bool mfaOn = userModel_ && userModel_->mfaEnabled.value();
  if (!mfaOn || mfaMethodCount() >= 2) return true;
  emitUiAction(appbase::UiActionType::commonShowDialog,
               appbase::CommonShowDialogPayload::warning(QStringLiteral("disableMfaErrorInfo")));
  return false;
}

void CommonAccountSettingController::requestUnbind(Action action) {
  for (Guard guard : guardsOf(action)) {
    const bool passed = guard == Guard::mfa ? canUnbindMfaMethod() : canUnbindDirectly();
    if (!passed) return;
  }
  // The payload holds both the confirmation's text key and the action's own text, which
  // handleConfirmedAction turns back into an action.
  QVariantMap payload = appbase::CommonShowDialogPayload::confirmUnbind(Actions::confirmationKey(action));
  payload.insert(QStringLiteral("action"), Actions::actionText(action));
  emitUiAction(appbase::UiActionType::commonShowDialog, payload);
}

void CommonAccountSettingController::requestUnbindPhone() { requestUnbind(Action::unbindPhone); }
void CommonAccountSettingController::requestUnbindEmail() { requestUnbind(Action::unbindEmail); }
void CommonAccountSettingController::requestUnbindTotp() { requestUnbind(Action::unbindTotp); }
void CommonAccountSettingController::requestUnbindApple() { requestUnbind(Action::unbindApple); }
void CommonAccountSettingController::requestUnbindGoogle() { requestUnbind(Action::unbindGoogle); }

// Text that names no known action does nothing, as does a missing service; no toast is posted in
// either case.
kit::Task<void> CommonAccountSettingController::handleConfirmedAction(QString action) {
  const std::optional<Action> chosen = Actions::from(action);
  if (!chosen || !userService_) co_return;
  switch (*chosen) {
    case Action::unbindPhone: {
      auto done = performUnbindAction(userService_->unbindPhone());
      co_await done;
      break;
    }
    case Action::unbindEmail: {
      auto done = performUnbindAction(userService_->unbindEmail());
      co_await done;
      break;
    }
    case Action::unbindTotp: {
      auto done = performTotpUnbind();
      co_await done;
      break;
    }
    case Action::unbindApple: {
      auto done = performUnbindAction(userService_->unbindAppleID());
      co_await done;
      break;
    }
    case Action::unbindGoogle: {
      auto done = performUnbindAction(userService_->unbindGoogleID());
      co_await done;
      break;
    }
  }
}

void CommonAccountSettingController::postToast(const QString& key, bool isError) {
  emitUiAction(appbase::UiActionType::commonShowToast, key, isError,
               QString::fromLatin1(isError ? kErrorToastId : kSuccessToastId));
}

// Takes the call already made, so the phone, email, Apple and Google unbinds share one outcome
// path. An exception counts as a false answer, so a failed call still ends in a toast.
kit::Task<void> CommonAccountSettingController::performUnbindAction(kit::Task<bool> call) {
  bool ok = false;
  try {
    ok = co_await call;
  } catch (...) {
    ok = false;
  }
  postToast(ok ? QStringLiteral("unbindSuccess") : QStringLiteral("unbindFailed"), !ok);
}

kit::Task<void> CommonAccountSettingController::performTotpUnbind() {
  bool ok = false;
  try {
    auto unbind = userService_->unbindTotp();
    ok = co_await unbind;
    if (ok) {
      // Joins the refresh the service started, so the row changes before the toast.
      auto refresh = userService_->getUserInfo();
      co_await refresh;
    }
  } catch (...) {
    ok = false;
  }
  postToast(ok ? QStringLiteral("unbindSuccess") : QStringLiteral("unbindFailed"), !ok);
}

kit::Task<void> CommonAccountSettingController::requestToggleMfa(bool enable) {
  auto toggle = toggleMfa(enable);
  co_await toggle;
}

kit::Task<void> CommonAccountSettingController::toggleMfa(bool enable) {
  if (!userService_) co_return;
  auto call = enable ? userService_->enableMfa() : userService_->disableMfa();
  co_await call;
}

kit::Task<bool> CommonAccountSettingController::requestToggleZeroLog(bool enable) {
  if (!userService_) co_return false;
  auto call = userService_->updateZeroLog(enable);
  co_return co_await call;
}

// Matches on lower-cased text, so "Deadline Exceeded" is recognised. A missing message becomes an
// empty string and matches nothing.
bool CommonAccountSettingController::isNetworkRenameError(const std::optional<QString>& message) {
  const QString lower = message.value_or(QString()).toLower();
  static const char* const kMarks[] = {"error connecting",      "grpc client is not ready", "network is unreachable",
                                       "socketexception",       "deadline exceeded",        "unavailable"};
  for (const char* mark : kMarks) {
    if (lower.contains(QLatin1String(mark))) return true;
  }
  return false;
}

kit::Task<ApiResult<bool>> CommonAccountSettingController::renameUsernameWithResult(QString name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty() || !apputil::GetRegExp::isUsername(trimmed)) {
    co_return ApiResult<bool>::failure(QStringLiteral("enterCorrectUserName"));
  }
  // Comes before the allowRename check, so an unchanged name succeeds without a request even when
  // renaming is not allowed.
  if (userModel_ && trimmed == userModel_->userName.value()) co_return ApiResult<bool>::success(true);
  if (userModel_ && !userModel_->allowRename.value()) co_return ApiResult<bool>::failure(QStringLiteral("renameFailed"));
  if (!userService_) co_return ApiResult<bool>::failure(QStringLiteral("renameFailed"));
  // The lambda refers to trimmed in this coroutine's frame, which stays alive because the call is
  // awaited here.
  auto call = neterrors::runWithErrorToastSemanticsIdentifier(
      neterrors::CallContext{}, [&](neterrors::CallContext context) {
        return userService_->renameUsernameWithResult(trimmed, context);
      });
  ApiResult<bool> result = co_await call;
  // Swaps the transport text for a retry message but keeps the error code for the caller.
  if (!result.isSuccess && isNetworkRenameError(result.message)) {
    co_return ApiResult<bool>::failure(QStringLiteral("networkSlowRetryLater"), std::nullopt, result.errorCode);
  }
  co_return result;
}

kit::Task<ApiResult<bool>> CommonAccountSettingController::bindGoogle() {
  // Without a service the failure carries an empty message rather than a text key.
  if (!userService_) co_return ApiResult<bool>::failure(QString());
  auto call = userService_->bindGoogleIDWithResult();
  co_return co_await call;
}

kit::Task<ApiResult<bool>> CommonAccountSettingController::bindApple() {
  if (!userService_) co_return ApiResult<bool>::failure(QString());
  auto call = userService_->bindAppleIDWithResult();
  co_return co_await call;
}

}  // namespace app
