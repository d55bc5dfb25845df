/*
 * Answers an expired-token failure with a refresh that concurrent callers share and, when the
 * session cannot go on, with a logout they share too. A failed call enters through
 * handleTokenRefresh, which decides whether to refresh; refresh() lets one caller do the work
 * while others wait on its completer, and runRefresh() sends the pair and stores the answer.
 * logoutTriggered_ blocks further refreshes once a logout starts, until that logout fails or
 * reset() runs after the next sign-in. The coroutines use members after resuming, so the
 * interceptor must outlive its running tasks.
 */
#include "app/shared/net/interceptors/token_refresh_interceptor.h"

#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/interceptors/failure_rules.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/logout/logout_locker.h"
#include "app/shared/net/repository/unary_call.h"

namespace app {
namespace {

namespace pb = manager::v25::client;

// Keeps the tokens themselves out of the log: the lines below print only whether each one is
// there.
QString present(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

std::shared_ptr<TokenRefreshInterceptor>& instanceSlot() {
  static std::shared_ptr<TokenRefreshInterceptor> instance;
  return instance;
}

}  // namespace

TokenRefreshInterceptor::TokenRefreshInterceptor(orbelan::net::GrpcClient& client) : client_(client) {}

std::shared_ptr<TokenRefreshInterceptor> TokenRefreshInterceptor::shared(orbelan::net::GrpcClient& client) {
  auto& instance = instanceSlot();
  // Clients are compared by address. A replacement starts without the earlier instance's token
  // store and logout flag, so setTokenStore has to be called again; holders of the earlier
  // shared_ptr keep that instance alive.
  if (!instance || &instance->client_ != &client) {
    instance = std::make_shared<TokenRefreshInterceptor>(client);
  }
  return instance;
}

std::shared_ptr<TokenRefreshInterceptor> TokenRefreshInterceptor::current() { return instanceSlot(); }

bool TokenRefreshInterceptor::isTokenExpiredError(const neterrors::CallFailure& failure) {
  return callrules::isTokenExpiredError(failure);
}

void TokenRefreshInterceptor::reset() {
  logoutTriggered_ = false;
  // Dropping the completers strands no waiter: the coroutine that made each one holds its own copy
  // and still completes it.
  refreshing_.reset();
  loggingOut_.reset();
  logUtil().info(QStringLiteral("Token refresh state reset after login"));
}

kit::Task<bool> TokenRefreshInterceptor::handleTokenRefresh(neterrors::CallFailure failure,
                                                            std::optional<QString> sentAccessToken) {
  if (logoutTriggered_) {
    logUtil().info(QStringLiteral("Token refresh skipped, logout already triggered"));
    co_return false;
  }
  // Has to come before the expired-token test, which would return false for other failures without
  // ending the session. A failure with no envelope code compares unequal and passes on.
  if (callrules::envelopeCode(failure) == QStringLiteral("shared.account.disabled")) {
    logUtil().error(QStringLiteral("Token refresh blocked, fatal auth error"));
    auto loggingOut = synchronizedLogout();
    co_await loggingOut;
    co_return false;
  }
  if (!isTokenExpiredError(failure)) {
    co_return false;
  }
  const QString stored = UserLoginStorage::getAccessToken();
  // If the attempt carried "A" and storage now holds "B", the call can simply retry with "B".
  // While a refresh is in flight the stored token is about to change again, so the call joins that
  // refresh instead. An empty stored token also goes on to refresh().
  if (sentAccessToken && !stored.isEmpty() && stored != *sentAccessToken && !refreshing_) {
    // Another call's refresh already replaced the token this attempt carried; a second
    // refresh would only use up the pair the other calls now hold.
    logUtil().info(QStringLiteral("Token refresh skipped, token already refreshed"));
    co_return true;
  }
  auto refreshing = refresh();
  const bool refreshed = co_await refreshing;
  co_return refreshed;
}

// Takes no failure and no sent token, so neither the expired-token test nor the already-replaced
// shortcut applies here.
kit::Task<bool> TokenRefreshInterceptor::refreshTokenForAuthFailure() {
  logUtil().info(QStringLiteral("Token refresh requested source=getUserInfo"));
  auto refreshing = refresh();
  const bool refreshed = co_await refreshing;
  co_return refreshed;
}

kit::Task<bool> TokenRefreshInterceptor::refresh() {
  if (logoutTriggered_) {
    co_return false;
  }
  const QString refreshToken = UserLoginStorage::getRefreshToken();
  logUtil().info(QStringLiteral("Token refresh handling auth error accessTokenPresent=%1 refreshTokenPresent=%2")
                     .arg(present(!UserLoginStorage::getAccessToken().isEmpty()), present(!refreshToken.isEmpty())));
  if (refreshToken.isEmpty() && BaseLogoutHandler::hasRecentLogout()) {
    // A logout that just ended the session cleared the pair; a second one would only
    // show its message again.
    logUtil().info(QStringLiteral("Token refresh skipped, session just ended by a logout"));
    co_return false;
  }
  if (refreshToken.isEmpty()) {
    logUtil().warning(QStringLiteral("Token refresh blocked, refresh token missing"));
    auto loggingOut = synchronizedLogout();
    co_await loggingOut;
    co_return false;
  }
  // Waiters get the first caller's result, including false, and send no request of their own.
  if (refreshing_) {
    logUtil().info(QStringLiteral("Token refresh waiting for in-flight request"));
    auto answer = refreshing_->future();
    const bool refreshed = co_await answer;
    co_return refreshed;
  }
  kit::Completer<bool> done;
  // No co_await lies between the check above and this assignment, so a caller that arrives during
  // the request finds the completer and waits.
  refreshing_ = done;
  logUtil().info(QStringLiteral("Token refresh started"));
  bool refreshed = false;
  // An exception becomes a plain false; escaping here, it would leave the waiters without an
  // answer and refreshing_ set.
  try {
    auto running = runRefresh();
    refreshed = co_await running;
  } catch (...) {
    refreshed = false;
  }
  // reset() may have emptied the slot during the request, and a newer refresh may have filled it,
  // so only this run's own completer is removed. That happens before complete(), so resumed
  // waiters no longer see this refresh as in flight.
  if (refreshing_ && refreshing_->state() == done.state()) {
    refreshing_.reset();
  }
  done.complete(refreshed);
  co_return refreshed;
}

kit::Task<bool> TokenRefreshInterceptor::runRefresh() {
  // The pair this refresh answers for; a newer session's pair is never overwritten.
  const QString sentRefresh = UserLoginStorage::getRefreshToken();
  std::optional<neterrors::CallFailure> failure;
  pb::Auth_Tokens fresh;
  if (sentRefresh.isEmpty()) {
    failure = neterrors::CallFailure::other(QStringLiteral("Refresh token is empty"));
  } else {
    pb::Auth_Tokens request;
    request.set_accesstoken(UserLoginStorage::getAccessToken().toStdString());
    request.set_refreshtoken(sentRefresh.toStdString());
    auto calling = callUnary(client_.stub(), &YarvAsync::AuthRefreshToken, std::move(request),
                             CallOptions{kRefreshTimeout, std::nullopt});
    UnaryOutcome<pb::Auth_Tokens> outcome = co_await calling;
    if (outcome.ok()) {
      fresh = std::move(outcome.response);
    } else {
      failure = callrules::fromStatus(outcome.status);
    }
  }
  const QString storedRefresh = UserLoginStorage::getRefreshToken();
  // Storage is read again because the session can change during the request. Sent "R1" and stored
  // "R2" means another session took over; an empty stored token means the session ended, which
  // does not count as replaced.
  const bool sessionReplaced = !storedRefresh.isEmpty() && storedRefresh != sentRefresh;
  if (failure) {
    logUtil().error(QStringLiteral("Token refresh failed: ") + failure->printed);
    if (sessionReplaced) {
      logUtil().info(QStringLiteral("Token refresh failure ignored, session changed meanwhile"));
      co_return false;
    }
    // Other failures, such as a timeout, keep the session: this call gets false and a later one
    // may refresh again. Callers waiting in refresh() are answered only after this logout has
    // finished.
    if (storedRefresh.isEmpty() || isTokenExpiredError(*failure)) {
      auto loggingOut = synchronizedLogout();
      co_await loggingOut;
    }
    co_return false;
  }
  // Storing the new pair now would bring back a session that has already ended.
  if (logoutTriggered_ || UserLoginStorage::getAccessToken().isEmpty()) {
    logUtil().info(QStringLiteral("Token refresh result ignored, session ended meanwhile"));
    co_return false;
  }
  if (sessionReplaced) {
    logUtil().info(QStringLiteral("Token refresh result dropped, session changed meanwhile"));
    co_return false;
  }
  const QString access = QString::fromStdString(fresh.accesstoken());
  const QString refreshed = QString::fromStdString(fresh.refreshtoken());
  // A set store replaces the default writes, so it must save both tokens itself.
  if (store_) {
    store_(access, refreshed);
  } else {
    UserLoginStorage::setAccessToken(access);
    UserLoginStorage::setRefreshToken(refreshed);
  }
  logUtil().info(QStringLiteral("Token refresh finished accessTokenPresent=%1 refreshTokenPresent=%2")
                     .arg(present(!access.isEmpty()), present(!refreshed.isEmpty())));
  co_return true;
}

kit::Task<void> TokenRefreshInterceptor::synchronizedLogout() {
  if (logoutTriggered_) {
    logUtil().info(QStringLiteral("Logout skipped, already running"));
    // Later callers return only once the running logout is done; with none in progress they return
    // at once.
    if (loggingOut_ && !loggingOut_->isCompleted()) {
      auto running = loggingOut_->future();
      co_await running;
    }
    co_return;
  }
  if (BaseLogoutHandler::globalInstance() == nullptr) {
    logUtil().error(QStringLiteral("Logout skipped, global handler missing"));
    co_return;
  }
  if (LogoutLocker::isBusy()) {
    // A logout is already ending this session, maybe waiting for this very call (the
    // server logout); queueing a second one behind it would only hold it up.
    logUtil().info(QStringLiteral("Logout skipped, another logout is running"));
    co_return;
  }
  // Set before the first co_await, so calls that fail during the logout neither refresh nor start
  // another one.
  logoutTriggered_ = true;
  kit::Completer<void> done;
  loggingOut_ = done;
  logUtil().info(QStringLiteral("Logout started reason=") + toString(LogoutReason::tokenExpired));
  auto loggingOut = BaseLogoutHandler::logout(LogoutReason::tokenExpired, LogoutType::tokenExpired);
  if (const std::optional<QString> error = co_await loggingOut) {
    logUtil().error(QStringLiteral("Logout failed: ") + *error);
    // A failed logout leaves the session in place, so a later failure may try again. After a
    // success the flag stays set until reset().
    logoutTriggered_ = false;
  }
  if (loggingOut_ && loggingOut_->state() == done.state()) {
    loggingOut_.reset();
  }
  done.complete();
}

}  // namespace app
