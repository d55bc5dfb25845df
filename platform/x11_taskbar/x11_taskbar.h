// Keeps a top-level window off the taskbar, or puts it back, through the window
// manager's _NET_WM_STATE_SKIP_TASKBAR on X11. Elsewhere it does nothing.
#pragma once

#include <QWindow>

namespace platform {

// False when the window is not on X11 (nothing was sent).
bool setSkipTaskbar(QWindow* window, bool skip);

}  // namespace platform
