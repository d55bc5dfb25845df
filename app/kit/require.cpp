/*
 * Turns a missing dependency into an immediate abort through qFatal.
 */
#include "app/kit/require.h"

#include <QtGlobal>

namespace kit {

void requireCollaborator(bool present, const char* owner, const char* collaborator) {
  if (!present) qFatal("%s built without its %s", owner, collaborator);
}

}  // namespace kit
