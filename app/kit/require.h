// A collaborator a behaviour cannot work without must be there when its owner is
// built: a missing one ends the program at once with the owner's and the
// collaborator's names, instead of the behaviour silently doing nothing later.
#pragma once

namespace kit {

// Ends the program (qFatal) when `present` is false.
void requireCollaborator(bool present, const char* owner, const char* collaborator);

}  // namespace kit
