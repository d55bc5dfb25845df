/*
 * Runs the signed-in account's operations against the manager and carries their effects into the
 * user model, the login storage and the logging switch. A user load passes from getUserInfo, which
 * lets plain requests share one flight, to runUserInfoRequest, which may go through
 * refreshAndRetry once, and ends in fillUserModel. After a change, some operations reload the
 * user, waiting for it or not; rename and zero-log write the new value straight into the model.
 * Google and Apple binds carry an attempt number, so a replaced or cancelled sign-in sends no
 * token. Coroutines use members after their waits, so the service must outlive them.
 */
#include "app/shared/net/user_service/user_service.h"

#include "app/kit/locator.h"
#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/interceptors/token_refresh_interceptor.h"
#include "app/shared/net/user_service/totp_qr_image.h"

#include <exception>

namespace app {

namespace pb = manager::v25::client;

namespace {

const QString kUserTag = QStringLiteral("USER");
// Has two uses that must stay in step: the reason handed to callers when a bind is cancelled, and
// the Apple authorization code that bindApple compares against.
const QString kCanceled = QStringLiteral("canceled");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Looks for the marker anywhere in the text, so added wording around it does not matter; a missing
// message counts as not aborted.
bool isAborted(const std::optional<QString>& message) {
  return message && message->contains(QLatin1String(kAbortedMessage));
}

// The reason is the part callers can branch on, the message is for reading. With no reason and the
// default message the failure says only that nothing was bound.
ApiResult<bool> failedWithReason(std::optional<QString> reason, QString message = {}) {
  return ApiResult<bool>::failure(std::move(message), std::move(reason));
}

}  // namespace

// Keeps plain references: whoever uses this constructor directly must keep the model and the
// repository alive as long as the service. fromLocator does that through its keep members.
UserService::UserService(UserModel& userModel, UserRepository& repository, UserServiceHooks hooks)
    : userModel_(userModel), repository_(repository), hooks_(std::move(hooks)) {}

std::shared_ptr<UserService> UserService::fromLocator(UserServiceHooks hooks) {
  auto& locator = kit::Locator::instance();
  auto userModel = locator.find<UserModel>();
  auto repository = locator.find<UserRepository>();
  if (!userModel || !repository) {
    return nullptr;
  }
  auto service = std::make_shared<UserService>(*userModel, *repository, std::move(hooks));
  // The service itself holds only references, so these shared pointers keep both objects alive
  // even if the locator drops them.
  service->keepModel_ = userModel;
  service->keepRepository_ = repository;
  return service;
}

// ---- User information

kit::Task<bool> UserService::getUserInfo(UserInfoOptions options) {
  // Only a plain request may share a flight, as its result has to suit every caller that joins.
  // With maxRetries 2, a timeout or a silent context the request runs on its own and is not
  // offered to others.
  const bool joinable = options.maxRetries == 1 && !options.timeout && !options.context.silent;
  if (joinable && inFlight_) {
    logUtil().info(QStringLiteral("User info refresh joined in-flight request"), kUserTag);
    // Copied out of the flight, because the owner clears inFlight_ before it completes the future,
    // so the member may be empty when this wait ends.
    auto joined = inFlight_->result;
    const bool result = co_await joined;
    // A joined caller's hook was not part of the running request, so it is called here with the
    // verdict the request left in the member.
    if (!result && options.onFailure) {
      options.onFailure(lastUserInfoAuthFailure_);
    }
    co_return result;
  }
  // Stores the verdict before calling the caller's hook, so a hook that asks
  // lastUserInfoAuthFailure already gets the new value.
  FailureHook hook = [this, onFailure = options.onFailure](bool authFailure) {
    lastUserInfoAuthFailure_ = authFailure;
    if (onFailure) {
      onFailure(authFailure);
    }
  };
  if (!joinable) {
    auto request = runUserInfoRequest(true, options.maxRetries, std::move(hook), options.timeout, options.context);
    co_return co_await request;
  }
  // Cleared at the start so that a verdict from an earlier load does not linger when this one
  // succeeds.
  lastUserInfoAuthFailure_ = false;
  kit::Completer<bool> done;
  const uint64_t id = ++flights_;
  // Set before the first wait below; a plain call arriving during that wait finds the flight and
  // joins it instead of sending a second request.
  inFlight_ = Flight{id, done.future()};
  bool result = false;
  try {
    auto request = runUserInfoRequest(true, options.maxRetries, std::move(hook), options.timeout);
    result = co_await request;
  } catch (...) {
    // An exception becomes a plain false, so the completion below is still reached and joined
    // callers are not left waiting.
    result = false;
  }
  // Cleared before the future completes: a joined caller that resumes and asks for a new load then
  // starts a fresh flight instead of joining the finished one. The id check limits this to the
  // flight started here.
  if (inFlight_ && inFlight_->id == id) {
    inFlight_.reset();
  }
  done.complete(result);
  co_return result;
}

// Loads the user once and answers whether the model was filled. Each path that returns false calls
// the hook first, here or in refreshAndRetry, with true only for an authentication failure.
// allowRefreshRetry is true on the first pass and false on the pass after a token refresh, which
// limits a load to one refresh.
kit::Task<bool> UserService::runUserInfoRequest(bool allowRefreshRetry, int maxRetries, FailureHook hook,
                                                std::optional<std::chrono::milliseconds> timeout,
                                                neterrors::CallContext context) {
  logUtil().info(QStringLiteral("User info refresh started"), kUserTag);
  orbelan::net::GrpcClient& client = repository_.client();
  if (!client.isConnected()) {
    // Without a configured endpoint there is nothing to reconnect to. The connection is checked
    // again after the attempt, and a client still offline fails as a connection problem, not an
    // authentication one.
    if (client.hasConfiguredEndpoint()) {
      auto reconnect = client.reconnect();
      co_await reconnect;
    }
    if (!client.isConnected()) {
      hook(false);
      co_return false;
    }
  }
  // Without an access token no request is sent. The hook gets false, so this is not reported as an
  // expired sign-in.
  if (UserLoginStorage::getAccessToken().isEmpty()) {
    hook(false);
    co_return false;
  }
  // Read before the call is sent, so it marks the rename state the answer belongs to;
  // fillUserModel passes it on together with the fetched name. Reading it after the wait would
  // lose a rename made meanwhile.
  const int renameGeneration = userModel_.renameGeneration();
  auto call = repository_.userGet(maxRetries, timeout, context);
  ApiResult<pb::User::Info> result = co_await call;
  if (!result.isSuccess || !result.data) {
    const QString code = result.errorCode.value_or(QString());
    const QString message = result.message.value_or(QString());
    const bool authFailure = errors::ErrorCodes::isAuthFailure(code);
    // Logs only whether the tokens are present, not their values.
    logUtil().info(QStringLiteral("getUserInfo failure: code=") + code + QStringLiteral(" isTokenExpired=") +
                       boolText(authFailure) + QStringLiteral(" accessTokenPresent=") +
                       boolText(!UserLoginStorage::getAccessToken().isEmpty()) +
                       QStringLiteral(" refreshTokenPresent=") +
                       boolText(!UserLoginStorage::getRefreshToken().isEmpty()),
                   kUserTag);
    // Has to come before the authentication check: an aborted call must neither start a token
    // refresh nor be reported as an authentication failure.
    if (isAborted(result.message)) {
      hook(false);
      co_return false;
    }
    if (authFailure && allowRefreshRetry) {
      auto retry = refreshAndRetry(maxRetries, std::move(hook), timeout, context);
      co_return co_await retry;
    }
    logUtil().error(QStringLiteral("Error in get user info: ") + message + QStringLiteral("-") + code, kUserTag);
    hook(authFailure);
    co_return false;
  }
  try {
    // The data is moved out, so result.data must not be read after this line. If filling throws,
    // the load counts as failed, but fields already written keep their new values.
    auto fill = fillUserModel(std::move(*result.data), renameGeneration);
    co_await fill;
  } catch (const std::exception& error) {
    logUtil().error(QStringLiteral("Error in get user info: ") + QString::fromUtf8(error.what()), kUserTag);
    hook(false);
    co_return false;
  }
  co_return true;
}

// Refreshes the token through the hook, or the shared interceptor when no hook is set, then
// repeats the load with further refreshes switched off. If the refresh is refused or throws, the
// failure is reported as an authentication failure.
kit::Task<bool> UserService::refreshAndRetry(int maxRetries, FailureHook hook,
                                             std::optional<std::chrono::milliseconds> timeout,
                                             neterrors::CallContext context) {
  try {
    bool refreshed = false;
    if (hooks_.refreshTokenForAuthFailure) {
      auto refresh = hooks_.refreshTokenForAuthFailure();
      refreshed = co_await refresh;
    } else {
      auto refresh = TokenRefreshInterceptor::shared(repository_.client())->refreshTokenForAuthFailure();
      refreshed = co_await refresh;
    }
    logUtil().info(QStringLiteral("getUserInfo token refresh retry: refreshed=") + boolText(refreshed), kUserTag);
    if (!refreshed) {
      hook(true);
      co_return false;
    }
    // The hook is copied, not moved, because the call after the catch block still needs it if this
    // retry throws.
    auto retry = runUserInfoRequest(false, maxRetries, hook, timeout, context);
    co_return co_await retry;
  } catch (const std::exception& error) {
    logUtil().error(QStringLiteral("getUserInfo token refresh retry failed: ") + QString::fromUtf8(error.what()),
                    kUserTag);
  }
  hook(true);
  co_return false;
}

// Writes a fetched user record to the login storage and the model. Order matters: accountId is set
// before the logging switch that uses it, and lastMethod is read once to decide which name becomes
// the last login account.
kit::Task<void> UserService::fillUserModel(pb::User::Info info, int renameGeneration) {
  const QString username = QString::fromStdString(info.username());
  UserLoginStorage::setUser(username);
  userModel_.accountId = QString::fromStdString(info.accountid());
  // An answer without an account id leaves the stored last id as it was, though the model's own id
  // becomes empty.
  if (!userModel_.accountId.isEmpty()) {
    UserLoginStorage::setLastLoginAccountId(userModel_.accountId);
  }
  userModel_.applyFetchedUsername(username, renameGeneration);
  const QString lastMethod = UserLoginStorage::getLastLoginMethod().value_or(QString());
  // The remembered account follows the sign-in method: after "apple" or "username" it is the user
  // name, after "passkey" the display name further down. Other methods leave it untouched, and so
  // does an empty name.
  if ((lastMethod == QLatin1String("apple") || lastMethod == QLatin1String("username")) && !username.isEmpty()) {
    UserLoginStorage::setLastLoginAccount(username);
  }
  // Bindings, MFA, zero-log, permissions, passkeys, display name; an empty e-mail
  // or phone puts that field back to unbound.
  userModel_.applyAccountFields(info);
  // The flag is inverted: zero-log on means logging off. The switch is awaited, so access is
  // applied only after it has finished.
  auto logging = setLoggingEnabled(!info.zerologenabled(), userModel_.accountId);
  co_await logging;
  const QString displayName = QString::fromStdString(info.displayname());
  if (!displayName.isEmpty()) {
    if (hooks_.updatePasskeyUserNames) {
      hooks_.updatePasskeyUserNames();
    }
    if (lastMethod == QLatin1String("passkey")) {
      UserLoginStorage::setLastLoginAccount(displayName);
    }
  }
  userModel_.applyAccess(info.access());
}

// Uses the hook when one is set, otherwise the application's logger. Both the user load and
// updateZeroLog come through here, so the two cannot pick different targets.
kit::Task<void> UserService::setLoggingEnabled(bool enabled, QString accountId) {
  if (hooks_.setLoggingEnabled) {
    auto switched = hooks_.setLoggingEnabled(enabled, accountId);
    co_await switched;
  } else {
    auto switched = logUtil().setLoggingEnabled(enabled, accountId);
    co_await switched;
  }
}

void UserService::refreshUserInBackground() {
  // Runs on its own; the caller does not wait for the refreshed information.
  auto refresh = getUserInfo();
  (void)refresh;
}

// Turns a change's result into a bool and, on success, waits for a reload. The reload's own
// outcome is ignored: the change has already taken effect at the manager, so the answer stays true
// even if the reload fails.
kit::Task<bool> UserService::afterChange(ApiResult<Empty> result) {
  if (!result.isSuccess) {
    co_return false;
  }
  auto refresh = getUserInfo();
  co_await refresh;
  co_return true;
}

// ---- Account

kit::Task<ApiResult<bool>> UserService::renameUsernameWithResult(QString newName, neterrors::CallContext context) {
  auto call = repository_.renameUser(newName, context);
  const ApiResult<Empty> result = co_await call;
  if (!result.isSuccess) {
    logUtil().error(QStringLiteral("修改用户名失败: ") + result.message.value_or(QString()) +
                    QStringLiteral(", code: ") + result.errorCode.value_or(QString()));
    co_return result.failureAs<bool>();
  }
  // Nothing is reloaded after a rename, so the new name is written to the stored user, the
  // remembered login account and the model here. All three are skipped on failure, which keeps the
  // old name everywhere.
  UserLoginStorage::setUser(newName);
  UserLoginStorage::syncLastLoginAccountAfterRename(newName);
  userModel_.applyLocalRename(newName);
  co_return ApiResult<bool>::success(true);
}

kit::Task<bool> UserService::enableMfa() {
  auto call = repository_.enableMfa();
  auto result = co_await call;
  auto after = afterChange(std::move(result));
  co_return co_await after;
}

kit::Task<bool> UserService::disableMfa() {
  auto call = repository_.disableMfa();
  auto result = co_await call;
  auto after = afterChange(std::move(result));
  co_return co_await after;
}

kit::Task<bool> UserService::updateZeroLog(bool enabled) {
  auto call = repository_.updateZeroLog(enabled);
  const auto result = co_await call;
  if (!result.isSuccess) {
    co_return false;
  }
  // Set only after the manager accepted the change, so a failed call leaves both the model and the
  // logging as they were. As in fillUserModel, logging gets the opposite of the zero-log flag.
  userModel_.zeroLogEnabled.set(enabled);
  auto logging = setLoggingEnabled(!enabled, userModel_.accountId);
  co_await logging;
  co_return true;
}

// The message half of the pair is empty on both paths; only the bool tells success.
kit::Task<std::pair<std::optional<QString>, bool>> UserService::userDelete() {
  auto call = repository_.userDelete();
  const auto result = co_await call;
  if (!result.isSuccess) {
    co_return std::pair<std::optional<QString>, bool>{std::nullopt, false};
  }
  // Forgets how the deleted account last signed in. A failed deletion leaves both entries in
  // place.
  AppStorage::store().remove(storage_keys::kLastLoginMethod);
  AppStorage::store().remove(storage_keys::kLastLoginAccount);
  co_return std::pair<std::optional<QString>, bool>{std::nullopt, true};
}

kit::Task<ApiResult<UserService::Empty>> UserService::setPassword(QString password, neterrors::CallContext context) {
  auto call = repository_.setPassword(password, context);
  co_return co_await call;
}

kit::Task<ApiResult<UserService::Empty>> UserService::logOut() {
  auto call = repository_.userLogout();
  co_return co_await call;
}

kit::Task<std::optional<QString>> UserService::logOutForLogoutHandler() {
  auto call = logOut();
  const auto result = co_await call;
  if (result.isSuccess) {
    co_return std::nullopt;
  }
  // An empty optional means success to the caller, so a failure without a message gets a fixed
  // text instead of looking like a successful logout.
  co_return result.message.value_or(QStringLiteral("logout call failed"));
}

// ---- TOTP

kit::Task<bool> UserService::getMFAQRcode() {
  // Emptied before the request, so a QR image from an earlier call does not remain in the model
  // while this one runs or after it fails.
  userModel_.totpQrImage.set(QByteArray());
  auto call = repository_.mfaQRGet();
  const ApiResult<pb::Auth::TotpQrCode> result = co_await call;
  if (!result.isSuccess || !result.data) {
    logUtil().error(QStringLiteral("Error in get mfa qrcode: ") + result.message.value_or(QString()) +
                    result.errorCode.value_or(QString()));
    co_return false;
  }
  // An answer without its secret text still carries the key inside the QR image.
  const pb::Auth::TotpQrCode& qr = *result.data;
  logUtil().info(QStringLiteral("getMFAQRcode secret=<hidden>, issuer: ") + QString::fromStdString(qr.issuer()));
  // Decoded before the model is touched: an unreadable image returns false with the earlier secret
  // and issuer still in place.
  const std::optional<QByteArray> image = decodeTotpQrImage(qr.qrpng());
  if (!image) {
    logUtil().error(QStringLiteral("Error in get mfa qrcode: the QR image is neither PNG nor Base64"));
    co_return false;
  }
  userModel_.totpQrImage.set(*image);
  userModel_.totpSecret.set(QString::fromStdString(qr.secret()));
  userModel_.totpIssuer = QString::fromStdString(qr.issuer());
  co_return true;
}

// Only reports whether the code was accepted. Unlike unbindTotp it starts no reload, so the model
// does not change here.
kit::Task<bool> UserService::confirmTotpBind(QString code) {
  auto call = repository_.mfaBind(code);
  const auto result = co_await call;
  if (!result.isSuccess) {
    logUtil().error(QStringLiteral("Error in mfa bind confirm: ") + result.message.value_or(QString()) +
                    result.errorCode.value_or(QString()));
    co_return false;
  }
  logUtil().info(QStringLiteral("confirm MFABind success"));
  co_return true;
}

kit::Task<bool> UserService::unbindTotp() {
  auto call = repository_.mfaUnbind();
  const auto result = co_await call;
  if (!result.isSuccess) {
    logUtil().error(QStringLiteral("Error in mfa unbind confirm: ") + result.message.value_or(QString()) +
                    result.errorCode.value_or(QString()));
    co_return false;
  }
  logUtil().info(QStringLiteral("unbind MFA success"));
  // Not awaited: the caller gets true while the model may still show TOTP as bound.
  refreshUserInBackground();
  co_return true;
}

// ---- Bindings

kit::Task<bool> UserService::succeededThenRefresh(kit::Task<ApiResult<Empty>> call) {
  const auto result = co_await call;
  if (result.isSuccess) {
    refreshUserInBackground();
  }
  co_return result.isSuccess;
}

// This and the next three unbinds answer as soon as the manager does; the model may show the old
// binding until the background reload ends.
kit::Task<bool> UserService::unbindPhone() { return succeededThenRefresh(repository_.unbindPhone()); }

kit::Task<bool> UserService::unbindEmail() { return succeededThenRefresh(repository_.unbindEmail()); }

kit::Task<bool> UserService::unbindGoogleID() { return succeededThenRefresh(repository_.unbindGoogle()); }

kit::Task<bool> UserService::unbindAppleID() { return succeededThenRefresh(repository_.unbindAppleID()); }

kit::Task<ApiResult<UserService::Empty>> UserService::bindPhone(QString countryCode, QString number, QString code) {
  auto call = repository_.bindPhone(countryCode, number, code);
  ApiResult<Empty> result = co_await call;
  // A success without data falls through to the failure below. Otherwise the reload is awaited, so
  // the model has had its chance to show the new binding before the caller continues; a failed
  // reload does not change the answer.
  if (result.isSuccess && result.data) {
    auto refresh = getUserInfo();
    co_await refresh;
    co_return ApiResult<Empty>::success(*result.data);
  }
  co_return ApiResult<Empty>::failure(result.message.value_or(QString()), result.reason, result.errorCode);
}

kit::Task<ApiResult<UserService::Empty>> UserService::bindEmail(QString email, QString code) {
  auto call = repository_.bindEmail(email, code);
  ApiResult<Empty> result = co_await call;
  if (result.isSuccess && result.data) {
    auto refresh = getUserInfo();
    co_await refresh;
    co_return ApiResult<Empty>::success(*result.data);
  }
  co_return ApiResult<Empty>::failure(result.message.value_or(QString()), result.reason, result.errorCode);
}

// Shared end of the Google and Apple binds: a failure keeps its details in the bool result, a
// success waits for the reload and ignores its outcome.
kit::Task<ApiResult<bool>> UserService::bindWithToken(ApiResult<Empty> result) {
  if (!result.isSuccess) {
    co_return result.failureAs<bool>();
  }
  auto refresh = getUserInfo();
  co_await refresh;
  co_return ApiResult<bool>::success(true);
}

// Gives each attempt its own number and makes it the current one. If attempt 2 starts while
// attempt 1 is still signing in, attempt 1 later finds 2 as current and ends as "canceled" without
// sending its token.
kit::Task<ApiResult<bool>> UserService::bindGoogleIDWithResult() {
  const uint64_t attempt = ++googleBindAttempts_;
  currentGoogleBindAttempt_ = attempt;
  auto bind = bindGoogle(attempt);
  ApiResult<bool> result = co_await bind;
  // Clears the mark only if it is still this attempt's; otherwise attempt 1 ending late would wipe
  // out attempt 2.
  if (currentGoogleBindAttempt_ == attempt) {
    currentGoogleBindAttempt_.reset();
  }
  co_return result;
}

kit::Task<ApiResult<bool>> UserService::bindGoogle(uint64_t attempt) {
  if (!hooks_.google) {
    co_return failedWithReason(std::nullopt, QStringLiteral("Google sign-in is not available"));
  }
  auto signIn = hooks_.google->signIn();
  const GoogleSignInOutcome outcome = co_await signIn;
  if (outcome.error) {
    switch (outcome.error->type) {
      case GoogleAuthErrorType::canceled:
      // A sign-in already in progress is answered like a cancelled one, with a reason and no
      // message.
      case GoogleAuthErrorType::inProgress:
        co_return failedWithReason(kCanceled);
      case GoogleAuthErrorType::serviceUnavailable:
        co_return failedWithReason(QStringLiteral("google_service_unavailable"), outcome.error->toString());
      default:
        co_return failedWithReason(std::nullopt, outcome.error->toString());
    }
  }
  // Checked after the sign-in and before the token is sent, the last point where cancelling has an
  // effect. An empty optional differs from any number, so a cancelled attempt stops here too.
  if (currentGoogleBindAttempt_ != attempt) {
    co_return failedWithReason(kCanceled);
  }
  // Reached without an error when the user gave up, or when the provider gave no identity token.
  // Neither a reason nor a message is returned.
  if (!outcome.result || outcome.result->idToken.isEmpty()) {
    co_return failedWithReason(std::nullopt);
  }
  auto call = repository_.bindGoogle(outcome.result->idToken);
  auto result = co_await call;
  auto bound = bindWithToken(std::move(result));
  co_return co_await bound;
}

kit::Task<ApiResult<bool>> UserService::bindAppleIDWithResult() {
  const uint64_t attempt = ++appleBindAttempts_;
  currentAppleBindAttempt_ = attempt;
  auto bind = bindApple(attempt);
  ApiResult<bool> result = co_await bind;
  if (currentAppleBindAttempt_ == attempt) {
    currentAppleBindAttempt_.reset();
  }
  co_return result;
}

kit::Task<ApiResult<bool>> UserService::bindApple(uint64_t attempt) {
  if (!hooks_.apple) {
    co_return failedWithReason(std::nullopt, QStringLiteral("Apple sign-in is not available"));
  }
  // Ends older sign-ins before starting this one; the other way round it would end its own.
  hooks_.apple->cancelAllPending();
  auto signIn = hooks_.apple->signIn(hooks_.appleSettings);
  const AppleSignInOutcome outcome = co_await signIn;
  if (outcome.error) {
    const AppleSignInError& error = *outcome.error;
    switch (error.kind) {
      case AppleSignInError::Kind::authorization:
        if (error.code == kCanceled) {
          co_return failedWithReason(kCanceled);
        }
        co_return failedWithReason(std::nullopt, error.text);
      case AppleSignInError::Kind::credentials: {
        // The browser flow reports free text, so known markers are searched for without regard to
        // case. A closed popup or a refused authorization becomes "canceled", a newly triggered
        // flow becomes "in_progress", and other text is passed on as the message.
        const QString lower = error.text.toLower();
        if (lower.contains(QLatin1String("popup_closed_by_user")) ||
            lower.contains(QLatin1String("user_cancelled_authorize"))) {
          co_return failedWithReason(kCanceled);
        }
        if (lower.contains(QLatin1String("user_trigger_new_signin_flow"))) {
          co_return failedWithReason(QStringLiteral("in_progress"));
        }
        co_return failedWithReason(std::nullopt, error.text);
      }
      case AppleSignInError::Kind::other:
        break;
    }
    co_return failedWithReason(std::nullopt, error.text);
  }
  if (currentAppleBindAttempt_ != attempt) {
    co_return failedWithReason(kCanceled);
  }
  // The token is optional inside an optional result. Either one missing, or a token of blanks
  // only, ends as an empty string and is not sent.
  const QString token =
      outcome.result && outcome.result->idToken ? outcome.result->idToken->trimmed() : QString();
  if (token.isEmpty()) {
    co_return failedWithReason(std::nullopt);
  }
  auto call = repository_.bindAppleID(token);
  auto result = co_await call;
  auto bound = bindWithToken(std::move(result));
  co_return co_await bound;
}

void UserService::cancelGoogleBindAttempt() { currentGoogleBindAttempt_.reset(); }

void UserService::cancelAppleBindAttempt() {
  // Forgotten before the pending sign-ins are ended, so a bind that resumes during
  // cancelAllPending already finds itself no longer current.
  currentAppleBindAttempt_.reset();
  if (hooks_.apple) {
    hooks_.apple->cancelAllPending();
  }
}

// ---- Passkeys

kit::Task<ApiResult<pb::Auth::PasskeyChallenge>> UserService::authGetPasskeyBindChallenge(QString domain) {
  // Uses the account id from the model, which fillUserModel sets, so the user information should
  // be loaded before passkeys are bound or unbound.
  auto call = repository_.authGetPasskeyBindChallenge(userModel_.accountId, domain);
  co_return co_await call;
}

kit::Task<bool> UserService::authBindPasskey(QString data, QString domain, QString sessionId) {
  auto call = repository_.authBindPasskey(data, domain, sessionId);
  auto result = co_await call;
  auto after = afterChange(std::move(result));
  co_return co_await after;
}

kit::Task<bool> UserService::authUnbindPasskey(QString passkeyId) {
  auto call = repository_.authUnbindPasskey(userModel_.accountId, passkeyId);
  auto result = co_await call;
  auto after = afterChange(std::move(result));
  co_return co_await after;
}

}  // namespace app
