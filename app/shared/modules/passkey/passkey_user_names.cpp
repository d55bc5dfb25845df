/*
 * Hands out a callable that starts WebAuthnUtil's username update and discards the task.
 */
#include "app/shared/modules/passkey/passkey_user_names.h"

#include "app/shared/modules/passkey/web_authn_util.h"

namespace app {

std::function<void()> passkeyUserNameUpdater() {
  return [] { auto started = WebAuthnUtil::updateMyUsername(); };
}

}  // namespace app
