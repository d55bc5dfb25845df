// The security key's PIN prompt: a dialog titled "passkeyAuthToBindTitle" with a
// hidden field; cancelling answers none. The PIN is never kept or logged.
#pragma once

#include "platform/webauthn/fido2_authenticator.h"

namespace app {

platform::PinPrompt passkeyPinPrompt();

}  // namespace app
