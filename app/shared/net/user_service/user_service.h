#pragma once

// Every operation on the signed-in account: loads the user's information into the
// user model (one joinable request at a time, one token refresh and retry), renames,
// switches MFA and zero-log mode, binds and unbinds sign-in identities and passkeys,
// sets the password, deletes the account and sends the logout call. The error
// toasts of failed calls come from the call layer; this service adds none.

#include "app/kit/future.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/repository/api_result.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "app/shared/net/user_service/sign_in_providers.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app {

class UserModel;

struct UserInfoOptions {
  int maxRetries = 1;
  // Called with true when the failure is an authentication failure that a token
  // refresh did not cure.
  std::function<void(bool authFailure)> onFailure;
  std::optional<std::chrono::milliseconds> timeout;
  // A silent context shows no error toast; a silent call never joins a loud one.
  neterrors::CallContext context;
};

// What the service reaches outside the manager; unset members fall back to the
// application's own (the logger, the token refresh of the repository's client).
struct UserServiceHooks {
  std::shared_ptr<GoogleSignIn> google;
  std::shared_ptr<AppleSignIn> apple;
  AppleSignInSettings appleSettings;
  // Gives the account's local passkey credentials the display name; started, not awaited.
  std::function<void()> updatePasskeyUserNames;
  // Switches the account's file logging.
  std::function<kit::Task<void>(bool enabled, QString accountId)> setLoggingEnabled;
  // TokenRefreshInterceptor::refreshTokenForAuthFailure.
  std::function<kit::Task<bool>()> refreshTokenForAuthFailure;
};

class UserService {
 public:
  using Empty = manager::v25::client::Empty;

  UserService(UserModel& userModel, UserRepository& repository, UserServiceHooks hooks = {});
  UserService(const UserService&) = delete;
  UserService& operator=(const UserService&) = delete;

  // Built with the registered user model and user repository; null while either is missing.
  static std::shared_ptr<UserService> fromLocator(UserServiceHooks hooks = {});

  kit::Task<bool> getUserInfo(UserInfoOptions options = {});
  // `context` carries the caller's error-toast identifier (account screens).
  kit::Task<ApiResult<bool>> renameUsernameWithResult(QString newName, neterrors::CallContext context = {});
  kit::Task<bool> enableMfa();
  kit::Task<bool> disableMfa();
  kit::Task<bool> updateZeroLog(bool enabled);
  kit::Task<bool> getMFAQRcode();
  kit::Task<bool> confirmTotpBind(QString code);
  kit::Task<bool> unbindTotp();
  kit::Task<bool> unbindPhone();
  kit::Task<bool> unbindEmail();
  kit::Task<bool> unbindGoogleID();
  kit::Task<bool> unbindAppleID();
  kit::Task<ApiResult<Empty>> bindPhone(QString countryCode, QString number, QString code);
  kit::Task<ApiResult<Empty>> bindEmail(QString email, QString code);
  kit::Task<ApiResult<bool>> bindGoogleIDWithResult();
  kit::Task<ApiResult<bool>> bindAppleIDWithResult();
  void cancelAppleBindAttempt();
  // Forgets the current Google attempt: its sign-in, when it ends, sends nothing.
  void cancelGoogleBindAttempt();
  kit::Task<ApiResult<manager::v25::client::Auth::PasskeyChallenge>> authGetPasskeyBindChallenge(QString domain);
  kit::Task<bool> authBindPasskey(QString data, QString domain, QString sessionId);
  kit::Task<bool> authUnbindPasskey(QString passkeyId);
  kit::Task<ApiResult<Empty>> setPassword(QString password, neterrors::CallContext context = {});
  // {message, success}; no message of its own.
  kit::Task<std::pair<std::optional<QString>, bool>> userDelete();
  kit::Task<ApiResult<Empty>> logOut();
  // logOut for the logout handler: the failure's text, or nothing.
  kit::Task<std::optional<QString>> logOutForLogoutHandler();

  bool userInfoInFlight() const { return inFlight_.has_value(); }
  bool lastUserInfoAuthFailure() const { return lastUserInfoAuthFailure_; }

 private:
  using FailureHook = std::function<void(bool)>;
  struct Flight {
    uint64_t id;
    kit::SharedFuture<bool> result;
  };

  kit::Task<bool> runUserInfoRequest(bool allowRefreshRetry, int maxRetries, FailureHook hook,
                                     std::optional<std::chrono::milliseconds> timeout,
                                     neterrors::CallContext context = {});
  kit::Task<bool> refreshAndRetry(int maxRetries, FailureHook hook, std::optional<std::chrono::milliseconds> timeout,
                                  neterrors::CallContext context);
  kit::Task<void> fillUserModel(manager::v25::client::User::Info info, int renameGeneration);
  kit::Task<bool> afterChange(ApiResult<Empty> result);
  void refreshUserInBackground();
  // Answers whether the call succeeded; on success reloads the user without waiting.
  kit::Task<bool> succeededThenRefresh(kit::Task<ApiResult<Empty>> call);
  kit::Task<void> setLoggingEnabled(bool enabled, QString accountId);
  kit::Task<ApiResult<bool>> bindGoogle(uint64_t attempt);
  kit::Task<ApiResult<bool>> bindApple(uint64_t attempt);
  kit::Task<ApiResult<bool>> bindWithToken(ApiResult<Empty> result);

  UserModel& userModel_;
  UserRepository& repository_;
  UserServiceHooks hooks_;
  std::optional<Flight> inFlight_;
  uint64_t flights_ = 0;
  bool lastUserInfoAuthFailure_ = false;
  uint64_t googleBindAttempts_ = 0;
  std::optional<uint64_t> currentGoogleBindAttempt_;
  uint64_t appleBindAttempts_ = 0;
  std::optional<uint64_t> currentAppleBindAttempt_;
  std::shared_ptr<void> keepModel_;
  std::shared_ptr<void> keepRepository_;
};

}  // namespace app
