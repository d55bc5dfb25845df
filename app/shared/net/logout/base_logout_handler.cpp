/*
 * Runs a logout as a fixed chain of coroutine steps. The static logout() picks the global handler
 * and calls performLogout, which waits for the lock, runs the pre-cleanup, tells the manager for
 * some types and leaves the cleanup, token removal, message and login page to startLogout. Step
 * errors arrive as text or exceptions, and runStep turns both into text to log. The global
 * handler, the last logout and navigation times and the reconnect hook sit in one process-wide
 * state.
 */
#include "app/shared/net/logout/base_logout_handler.h"

#include <exception>

#include "app/kit/timeout.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/errors/error_toasts.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/logout/logout_locker.h"

namespace app {
namespace {

// Shared by all handlers and not locked here. The two monotonic times serve the window checks; the
// wall time is kept for the log text.
struct ProcessState {
  BaseLogoutHandler* global = nullptr;
  std::optional<kit::MonoTime> lastLogoutStart;
  std::optional<kit::MonoTime> lastLoginNavigation;
  QDateTime lastLoginNavigationWall;
  std::function<void()> forgetReconnect;
};

ProcessState& state() {
  static ProcessState process;
  return process;
}

void log(const QString& line) { logUtil().log(line); }

// Needs a non-null pointer, since rethrowing a null one is undefined; the callers pass
// std::current_exception() from inside a catch block.
QString describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// A step's error text; a step that throws counts as failed too.
kit::Task<LogoutStepResult> runStep(kit::Task<LogoutStepResult> step) {
  try {
    LogoutStepResult result = co_await step;
    co_return result;
  } catch (...) {
    co_return describe(std::current_exception());
  }
}

kit::Task<bool> defaultRemoveSessionData() {
  auto removing = UserLoginStorage::removeAll();
  const bool removed = co_await removing;
  co_return removed;
}

QString wallText(const QDateTime& time) { return time.toLocalTime().toString(Qt::ISODateWithMs); }

}  // namespace

BaseLogoutHandler::BaseLogoutHandler(LogoutServices services) : services_(std::move(services)) {}

// Compares first, so that destroying an old handler leaves a newer global one in place.
BaseLogoutHandler::~BaseLogoutHandler() {
  if (state().global == this) {
    state().global = nullptr;
  }
}

kit::Task<std::optional<QString>> BaseLogoutHandler::logout(std::optional<LogoutReason> reason, LogoutType type) {
  // Read once, so a handler set during the run takes effect from the next logout. The one picked
  // here must stay alive until the sequence ends.
  BaseLogoutHandler* handler = state().global;
  if (handler == nullptr) {
    log(QStringLiteral("[BaseLogoutHandler] 没有设置全局实例！"));
    co_return QStringLiteral("No global BaseLogoutHandler instance set");
  }
  auto running = handler->performLogout(reason, type);
  const LogoutResult result = co_await running;
  if (!result.sessionDataRemoved) {
    co_return QStringLiteral("Session tokens could not be removed");
  }
  co_return std::nullopt;
}

kit::Task<LogoutResult> BaseLogoutHandler::performLogout(std::optional<LogoutReason> reason, LogoutType type) {
  // Nothing is recorded or shown while waiting for the lock, so the 3 s window of hasRecentLogout
  // counts from the turn, not from the request.
  auto turn = LogoutLocker::acquire();
  co_await turn;
  state().lastLogoutStart = kit::processClock().now();
  auto transition = logUtil().enterAccountTransition();
  co_await transition;
  log(QStringLiteral("BaseLogoutHandler 开始登出 (原因: %1, 类型: %2)").arg(toString(reason), toString(type)));
  const bool overlay = showsLoadingOverlay(type);
  if (overlay && services_.showLoadingOverlay) {
    services_.showLoadingOverlay();
  }
  auto pre = runStep(performPreLogoutCleanup());
  if (const LogoutStepResult failed = co_await pre) {
    log(QStringLiteral("BaseLogoutHandler performPreLogoutCleanup 异常: ") + *failed);
  }
  if (tellsManager(type)) {
    std::optional<QString> failure;
    if (!services_.serverLogout) {
      failure = QStringLiteral("server logout not set");
    } else {
      try {
        auto bounded = kit::withTimeout(services_.serverLogout(), kServerLogoutLimit);
        const auto answer = co_await bounded;
        // Two layers: an empty outer optional means that the 20 s limit passed, an empty inner one
        // that the manager reported no error. Neither a timeout nor an error text stops the local
        // logout.
        if (!answer) {
          failure = QStringLiteral("TimeoutException after 0:00:20.000000");
        } else if (*answer) {
          failure = **answer;
        }
      } catch (...) {
        failure = describe(std::current_exception());
      }
    }
    if (failure) {
      log(QStringLiteral("BaseLogoutHandler userLogout 异常: ") + *failure);
    }
  }
  LogoutResult result;
  // Caught here so that hiding the overlay and releasing the lock still follow; a lock left held
  // would block the logouts waiting behind it.
  try {
    auto second = startLogout(reason, type);
    result = co_await second;
  } catch (...) {
    log(QStringLiteral("BaseLogoutHandler startLogout 异常: ") + describe(std::current_exception()));
  }
  if (overlay && services_.hideLoadingOverlay) {
    services_.hideLoadingOverlay();
  }
  LogoutLocker::release();
  co_return result;
}

kit::Task<LogoutResult> BaseLogoutHandler::startLogout(std::optional<LogoutReason> reason, LogoutType type) {
  auto transition = logUtil().enterAccountTransition();
  co_await transition;
  if (services_.client != nullptr) {
    services_.client->invalidatePendingApiRequests("logout");
    services_.client->cancelReconnect("logout");
  }
  auto post = runStep(performPostLogoutCleanup());
  if (const LogoutStepResult failed = co_await post) {
    log(QStringLiteral("BaseLogoutHandler performPostLogoutCleanup 异常: ") + *failed);
  }
  LogoutResult result;
  // Comes before the message because its outcome picks the text: kept tokens lead to
  // showLogoutFailure even for autoLoginFailed, which otherwise shows nothing.
  auto removing = removeSessionData();
  result.sessionDataRemoved = co_await removing;
  if (!result.sessionDataRemoved) {
    auto failure = runStep(showLogoutFailure(reason));
    if (const LogoutStepResult failed = co_await failure) {
      log(QStringLiteral("BaseLogoutHandler showLogoutMessage 异常: ") + *failed);
    }
  } else if (showsLogoutMessage(type)) {
    auto message = runStep(showLogoutMessage(reason, messageIsSuccess(type)));
    if (const LogoutStepResult failed = co_await message) {
      log(QStringLiteral("BaseLogoutHandler showLogoutMessage 异常: ") + *failed);
    }
  }
  if (state().forgetReconnect) {
    state().forgetReconnect();
  }
  auto navigation = runStep(navigateToLogin());
  if (const LogoutStepResult failed = co_await navigation) {
    log(QStringLiteral("BaseLogoutHandler navigateToLogin 异常: ") + *failed);
  }
  log(QStringLiteral("登出事件: %1, 原因: %2, 时间: %3")
          .arg(toString(type), toString(reason), wallText(kit::processClock().wallNow())));
  log(QStringLiteral("BaseLogoutHandler 登出完成"));
  co_return result;
}

// A refused token removal must not pass for a signed-out device: forget the tokens
// in memory, try once more, and tell the caller when they stayed.
kit::Task<bool> BaseLogoutHandler::removeSessionData() {
  // Each try needs a task of its own: one here, one after the tokens in memory are cleared. When
  // both are refused, startLogout still goes on to the login page.
  auto first = services_.removeSessionData ? services_.removeSessionData() : defaultRemoveSessionData();
  if (co_await first) {
    co_return true;
  }
  logUtil().warning(QStringLiteral("BaseLogoutHandler token removal failed, retrying"));
  if (services_.clearTokensInMemory) {
    services_.clearTokensInMemory();
  } else {
    UserLoginStorage::setAccessToken(QString());
    UserLoginStorage::setRefreshToken(QString());
  }
  auto second = services_.removeSessionData ? services_.removeSessionData() : defaultRemoveSessionData();
  if (co_await second) {
    co_return true;
  }
  logUtil().error(QStringLiteral("BaseLogoutHandler token removal failed again"));
  co_return false;
}

kit::Task<LogoutStepResult> BaseLogoutHandler::showLogoutFailure(std::optional<LogoutReason>) {
  neterrors::ErrorToasts::showError(i18n::tr(QStringLiteral("logoutSessionDataKept")), neterrors::CallContext{});
  co_return std::nullopt;
}

// Logs through the pure virtual typeName(), so pass a fully constructed handler and don't call
// this from the base constructor.
void BaseLogoutHandler::setGlobalInstance(BaseLogoutHandler* handler) {
  state().global = handler;
  if (handler != nullptr) {
    log(QStringLiteral("BaseLogoutHandler 全局实例已设置 - ") + handler->typeName());
  }
}

BaseLogoutHandler* BaseLogoutHandler::globalInstance() { return state().global; }

// False before the first logout. With a start at 10000 ms it is true at 12999 ms and false at
// 13000 ms, even if the sequence is still running.
bool BaseLogoutHandler::hasRecentLogout() {
  const auto& start = state().lastLogoutStart;
  return start && kit::processClock().now() - *start < kRecentLogoutWindow;
}

// A skipped call leaves the time alone, so the window runs from the last accepted navigation:
// calls at 0, 500 and 900 ms navigate, skip and navigate, as 900 is not below 800.
bool BaseLogoutHandler::shouldSkipLoginNavigation() {
  const kit::MonoTime now = kit::processClock().now();
  const QDateTime wallNow = kit::processClock().wallNow();
  auto& last = state().lastLoginNavigation;
  if (last && now - *last < kLoginNavigationWindow) {
    log(QStringLiteral("BaseLogoutHandler 登录跳转去重，本次：%1， 上次：%2")
            .arg(wallText(wallNow), wallText(state().lastLoginNavigationWall)));
    return true;
  }
  last = now;
  state().lastLoginNavigationWall = wallNow;
  return false;
}

// Records without checking, so a shouldSkipLoginNavigation call within the next 800 ms answers
// true.
void BaseLogoutHandler::markLoginNavigationAttempt() {
  state().lastLoginNavigation = kit::processClock().now();
  state().lastLoginNavigationWall = kit::processClock().wallNow();
}

void BaseLogoutHandler::setReconnectForgetter(std::function<void()> forget) {
  state().forgetReconnect = std::move(forget);
}

// The reconnect hook stays set. The old wall time may stay too, as it is read only once a
// monotonic time is recorded again.
void BaseLogoutHandler::resetProcessState() {
  state().global = nullptr;
  state().lastLogoutStart.reset();
  state().lastLoginNavigation.reset();
}

}  // namespace app
