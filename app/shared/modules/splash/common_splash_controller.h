// Decides once per start where the application goes from the splash: the sign-in
// screen when no account is stored, else the stored account is signed in again
// (the last manager joined, the user reloaded within a fixed time) and the home
// page opens, or the logout handler takes over when the session is gone.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "app/kit/cancel.h"
#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/shared/base/base_controller.h"

namespace orbelan::net {
class GrpcClient;
}

namespace app {

class LoginService;
class UserService;
class YarvManager;

struct CommonSplashConfig {
  kit::Duration delay = std::chrono::seconds(3);
  QString loginRoute = QStringLiteral("/login");
  QString homeRoute = QStringLiteral("/home");
};

// Who the splash talks to; unset members are found in the service locator.
struct CommonSplashServices {
  std::shared_ptr<LoginService> loginService;
  std::shared_ptr<UserService> userService;
  std::shared_ptr<YarvManager> yarvManager;
  // Stops any tunnel, errors ignored (the tunnel plug-in's "stop" by default).
  std::function<kit::Task<void>()> stopTunnel;
  // The saved last manager address ("last_connection" by default).
  std::function<QString()> savedLastConnection;
};

class CommonSplashController : public appbase::BaseController,
                               public std::enable_shared_from_this<CommonSplashController> {
 public:
  static constexpr kit::Duration kValidationLimit = std::chrono::seconds(8);

  explicit CommonSplashController(CommonSplashServices services = {}, CommonSplashConfig config = {});

  const CommonSplashConfig config;

  bool started() const { return started_; }
  bool navigated() const { return navigated_; }
  bool canProceed() const { return !closed_ && !isClosed() && !navigated_; }
  void navigateToLogin();
  void navigateToHome();

  struct Validation {
    bool isTokenExpired = false;
    bool ok = false;
  };

 protected:
  void onReady() override;
  void onClose() override;

 private:
  kit::Task<void> startSplashFlow();
  kit::Task<void> tryAutoLogin();
  QString resolveAddress();
  kit::Task<Validation> connectAndValidateSession(QString address);
  kit::Task<void> handleAutoLoginFailure(bool shouldShowTokenExpiredMessage = false);
  kit::Task<void> clearTokenAndGoLogin();

  CommonSplashServices services_;
  bool started_ = false;
  bool navigated_ = false;
  bool closed_ = false;
  // Cancelled on close, so the wait before the sign-in screen ends with the screen.
  kit::CancelSource closing_;
};

}  // namespace app
