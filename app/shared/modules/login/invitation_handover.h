// The invitation hand-over as the sign-in screen sees it.
#pragma once

#include "app/shared/modules/invitation_handover/invitation_handover_coordinator.h"
