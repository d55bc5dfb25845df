/*
 * Reads the kernel's /proc/self/exe link to learn which executable is running.
 */
#include "platform/systemd/program_path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

std::string currentProgramPath(int* err) {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) {
    *err = errno;
    return {};
  }
  // readlink cuts silently, so a result that fills all 4096 bytes may be truncated and counts as
  // failure.
  if (static_cast<size_t>(n) >= buffer.size()) {
    *err = ENAMETOOLONG;
    return {};
  }
  return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace platform
