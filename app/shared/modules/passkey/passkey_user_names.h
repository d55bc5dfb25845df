// The user service's hook that copies the account's display name into this
// computer's passkey credentials (UserServiceHooks::updatePasskeyUserNames).
#pragma once

#include <functional>

namespace app {

std::function<void()> passkeyUserNameUpdater();

}  // namespace app
