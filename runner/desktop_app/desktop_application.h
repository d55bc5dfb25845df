// The client's application as the runner hosts it: the shell's start-up with the
// runner's window, root view, window facility and both sides of the channels.
#pragma once

#include "runner/host/application_host.h"

namespace runner {

ApplicationStart desktopApplicationStart();

}  // namespace runner
