// Where the runner keeps what must survive its own restart but not a reboot.
#pragma once

#include <string>

namespace runner {

// ORBELAN_RUNNER_RUNTIME_DIR, else $XDG_RUNTIME_DIR/orbelan, else /run/orbelan-runner.
std::string runtimeFolder();

}  // namespace runner
