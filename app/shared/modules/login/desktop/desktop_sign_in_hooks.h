// Serves the user service's provider-token hooks (binding Google or Apple to the
// signed-in account) with the browser sign-ins of this platform.
#pragma once

#include "app/shared/net/user_service/user_service.h"

namespace app {

// Sets `google`, `apple` and `appleSettings` of `hooks`; other members are kept.
void useDesktopSignIn(UserServiceHooks& hooks);

}  // namespace app
