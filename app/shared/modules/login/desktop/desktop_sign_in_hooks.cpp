/*
 * Installs the desktop Google and Apple sign-in providers into the hooks; the Apple settings are
 * copied, so later setSettings calls do not reach them.
 */
#include "app/shared/modules/login/desktop/desktop_sign_in_hooks.h"

#include "app/shared/modules/login/desktop/apple_login_manager.h"
#include "app/shared/modules/login/desktop/google_auth_service.h"

namespace app {

void useDesktopSignIn(UserServiceHooks& hooks) {
  hooks.google = GoogleAuthService::provider();
  hooks.apple = std::make_shared<DesktopAppleLogin>();
  hooks.appleSettings = DesktopAppleLoginManager::instance().signInSettings();
}

}  // namespace app
