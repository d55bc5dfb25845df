// What an invitation flow ends with, as the hand-over acts on it.
#pragma once

#include <QString>

namespace app {

enum class InvitationFlowExit { closed, joined, enteredSpace, loginRequested, loggedOut, failed, busy, superseded };

struct InvitationFlowResult {
  InvitationFlowExit exit = InvitationFlowExit::closed;
  QString spaceId;
};

}  // namespace app
