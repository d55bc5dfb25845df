#pragma once

#include <string>

namespace platform {

// Absolute path of the running program; empty with `*err` set on failure.
std::string currentProgramPath(int* err);

}  // namespace platform
