// Runs work that blocks (a child process, a file system call) away from the Qt
// loop and resumes the caller on the loop once it is done.
#pragma once

#include <functional>

#include "app/kit/future.h"

namespace yarv {

using BlockingWork = std::function<kit::Task<void>(std::function<void()> work)>;

// On a thread of its own; the caller resumes in a later turn of the loop.
kit::Task<void> runOffLoop(std::function<void()> work);

}  // namespace yarv
