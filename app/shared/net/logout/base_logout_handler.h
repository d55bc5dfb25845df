// The one logout sequence of the application. Logouts run one after another under
// the logout lock; the shell's subclass supplies the steps that touch the rest of
// the application (stopping the tunnel, clearing state, the message, the login
// page). No step can stop the sequence: each failure is logged and the next runs.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/shared/net/logout/logout_reason.h"

namespace orbelan::net {
class GrpcClient;
}

namespace app {

// The error text of a step that failed, or nothing.
using LogoutStepResult = std::optional<QString>;

struct LogoutServices {
  // Its pending calls are dropped and its reconnect cancelled; none: skipped.
  orbelan::net::GrpcClient* client = nullptr;
  // Tells the manager (UserService::logOut, the AuthLogout call): the error text or nothing.
  std::function<kit::Task<std::optional<QString>>()> serverLogout;
  std::function<void()> showLoadingOverlay;
  std::function<void()> hideLoadingOverlay;
  // Removes the session's keys and both tokens; false when the protected store kept a
  // token. Default: UserLoginStorage::removeAll.
  std::function<kit::Task<bool>()> removeSessionData;
  // Forgets the tokens in memory. Default: both stored tokens set to "".
  std::function<void()> clearTokensInMemory;
};

struct LogoutResult {
  // False when the protected store still holds a token after the retry.
  bool sessionDataRemoved = true;
};

class BaseLogoutHandler {
 public:
  static constexpr kit::Duration kRecentLogoutWindow{3000};
  static constexpr kit::Duration kLoginNavigationWindow{800};
  static constexpr kit::Duration kServerLogoutLimit{20000};

  explicit BaseLogoutHandler(LogoutServices services = {});
  virtual ~BaseLogoutHandler();
  BaseLogoutHandler(const BaseLogoutHandler&) = delete;
  BaseLogoutHandler& operator=(const BaseLogoutHandler&) = delete;

  LogoutServices& services() { return services_; }

  // Runs performLogout on the global handler; the error text when there is none
  // ("No global BaseLogoutHandler instance set") or the session data stayed.
  static kit::Task<std::optional<QString>> logout(std::optional<LogoutReason> reason = std::nullopt,
                                                  LogoutType type = LogoutType::normal);

  // The whole sequence, after the logouts that arrived earlier.
  kit::Task<LogoutResult> performLogout(std::optional<LogoutReason> reason, LogoutType type);
  // The second half: drop pending calls, clean up, tell the user, show the login page.
  kit::Task<LogoutResult> startLogout(std::optional<LogoutReason> reason, LogoutType type);

  // Not owned; null clears it.
  static void setGlobalInstance(BaseLogoutHandler* handler);
  static BaseLogoutHandler* globalInstance();
  // A logout sequence started less than 3 s ago.
  static bool hasRecentLogout();
  // True (and logged) when the last login navigation was less than 800 ms ago;
  // otherwise records now and answers false.
  static bool shouldSkipLoginNavigation();
  static void markLoginNavigationAttempt();
  // Run at the point where the reconnect interceptor forgets its in-flight task.
  static void setReconnectForgetter(std::function<void()> forget);
  // Forgets the global handler and the two times (tests).
  static void resetProcessState();

  // The name logged when the handler becomes the global one.
  virtual QString typeName() const = 0;

 protected:
  // Before the manager is told: stop the tunnel and the control stream.
  virtual kit::Task<LogoutStepResult> performPreLogoutCleanup() = 0;
  // After the pending calls were dropped: reset the models and the session's state.
  virtual kit::Task<LogoutStepResult> performPostLogoutCleanup() = 0;
  virtual kit::Task<LogoutStepResult> showLogoutMessage(std::optional<LogoutReason> reason, bool success) = 0;
  // Instead of the message when a token could not be removed; default: an error toast.
  virtual kit::Task<LogoutStepResult> showLogoutFailure(std::optional<LogoutReason> reason);
  virtual kit::Task<LogoutStepResult> navigateToLogin() = 0;

 private:
  kit::Task<bool> removeSessionData();

  LogoutServices services_;
};

}  // namespace app
