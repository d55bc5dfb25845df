// Refreshes the session's token pair once for all calls that failed with an
// expired token at the same time, and logs the user out once when the session
// cannot be saved (refresh rejected or missing, account disabled).
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/kit/future.h"
#include "app/shared/net/errors/call_failure.h"

namespace orbelan::net {
class GrpcClient;
}

namespace app {

class TokenRefreshInterceptor {
 public:
  static constexpr std::chrono::milliseconds kRefreshTimeout{15000};

  // Stores a refreshed pair: UserModel::updateToken. Default: both tokens into UserLoginStorage.
  using TokenStore = std::function<void(const QString& accessToken, const QString& refreshToken)>;

  explicit TokenRefreshInterceptor(orbelan::net::GrpcClient& client);

  // The process-wide instance for `client`, made on first use (again for another client).
  static std::shared_ptr<TokenRefreshInterceptor> shared(orbelan::net::GrpcClient& client);
  // The process-wide instance, when one was made.
  static std::shared_ptr<TokenRefreshInterceptor> current();

  void setTokenStore(TokenStore store) { store_ = std::move(store); }

  // True when a new pair was obtained and the call may be retried. `sentAccessToken`
  // is the token the failed attempt carried: when a refresh that finished meanwhile
  // already replaced it, the call retries with the stored one and no new refresh runs.
  kit::Task<bool> handleTokenRefresh(neterrors::CallFailure failure, std::optional<QString> sentAccessToken = {});
  // The same refresh, asked for by the user-information load after an auth failure.
  kit::Task<bool> refreshTokenForAuthFailure();
  static bool isTokenExpiredError(const neterrors::CallFailure& failure);

  // After a sign-in: the logout flag and both in-flight waits are forgotten.
  void reset();

  bool logoutTriggered() const { return logoutTriggered_; }
  bool isRefreshing() const { return refreshing_.has_value(); }

 private:
  kit::Task<bool> refresh();
  kit::Task<bool> runRefresh();
  kit::Task<void> synchronizedLogout();

  orbelan::net::GrpcClient& client_;
  TokenStore store_;
  std::optional<kit::Completer<bool>> refreshing_;
  std::optional<kit::Completer<void>> loggingOut_;
  bool logoutTriggered_ = false;
};

}  // namespace app
