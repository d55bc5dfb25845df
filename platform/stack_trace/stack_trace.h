// The calling thread's stack as text, one frame a line ("#0 function at file:line"),
// for log lines about failures caught at run time. Names and lines come from the
// program's own debugging information where the build keeps it; frames without it
// show their address and module.
#pragma once

#include <string>

namespace platform {

// Frames from the caller of this function outwards, at most `maxFrames`.
std::string currentStackTrace(int maxFrames = 32);

}  // namespace platform
