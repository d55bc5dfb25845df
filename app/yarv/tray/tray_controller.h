// The tray's sign-in state: signed in at start when a token is stored, after a
// sign-in on the home screen, signed out by the logout clean-up. The tray's icon
// and menu follow `status`.
#pragma once

#include <QString>

#include <functional>

#include "app/kit/controller.h"
#include "app/kit/observable.h"

namespace yarv {

enum class UserStatus { loggedIn, loggedOut };

class TrayController : public kit::Controller {
 public:
  // The stored access token, "" when none. Default: UserLoginStorage's.
  explicit TrayController(std::function<QString()> accessToken = {});

  kit::Observable<UserStatus> status{UserStatus::loggedOut};

  void login() { status.set(UserStatus::loggedIn); }
  void logout() { status.set(UserStatus::loggedOut); }
  bool isLoggedIn() const { return status.value() == UserStatus::loggedIn; }

 protected:
  void onInit() override;

 private:
  std::function<QString()> accessToken_;
};

}  // namespace yarv
