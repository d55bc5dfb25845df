#pragma once

// The demo account and its security settings as the manager keeps them: what UserGet
// reports changes with each rename, password, switch, binding and authenticator the
// client sets, and the sign-in book follows (a new password or user name signs in,
// MFA turned on asks for a second factor at the next sign-in).

#include "tests/support/demo_manager/demo_world.h"

namespace demo {

void installAccount(testmanager::TestManager& manager, testmanager::SignInBook& book, const Secrets& secrets);

}  // namespace demo
