// Root runs the tunnel service program: only root may be able to change it. A
// program qualifies when its real path (links resolved), the file and every folder
// above it, belongs to root and cannot be written by group or others. A folder that
// others may write but only with the sticky bit (/tmp) still qualifies: nobody but
// root can rename or remove root's entries in it.
#pragma once

#include <string>

namespace platform {

struct ProgramTrust {
  std::string realPath;  // the program with every link resolved, when it qualifies
  std::string refusal;   // why it does not, else empty
};

ProgramTrust checkRootOnlyProgram(const std::string& path);

}  // namespace platform
