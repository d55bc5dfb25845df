// The calling thread's stack as text, one frame a line ("#0 function (module+0x1a2b)"),
// for log lines about failures caught at run time. Names come from the modules' symbol
// tables, read for the call and released again: no debugging information is loaded,
// so the first trace costs what later ones do and the process keeps no memory for it.
// Names longer than 128 bytes are printed mangled (c++filt reads them).
// The module offset finds the file and line with addr2line where the build kept them.
#pragma once

#include <string>

namespace platform {

// Frames from the caller of this function outwards, at most `maxFrames`.
std::string currentStackTrace(int maxFrames = 32);

}  // namespace platform
