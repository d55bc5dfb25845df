// How the shell ends the process. The default leaves the event loop with the code
// (QCoreApplication::exit), so the key-value store and the log writer flush on the
// way out; tests record the call instead.
#pragma once

#include <functional>

namespace yarv {

void endProcess(int code);
// Unset: the default.
void setProcessExit(std::function<void(int code)> exit);

}  // namespace yarv
