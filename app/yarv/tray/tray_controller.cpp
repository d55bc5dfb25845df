/*
 * Sets the starting sign-in status: a non-empty access token, from the injected getter or else the
 * login storage, signs in.
 */
#include "app/yarv/tray/tray_controller.h"

#include "app/shared/common/storage/user_login_storage.h"

namespace yarv {

TrayController::TrayController(std::function<QString()> accessToken) : accessToken_(std::move(accessToken)) {}

void TrayController::onInit() {
  const QString token = accessToken_ ? accessToken_() : app::UserLoginStorage::getAccessToken();
  if (!token.isEmpty()) login();
}

}  // namespace yarv
