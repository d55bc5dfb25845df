/*
 * Takes an exclusive flock without waiting and ties it to an object that owns the descriptor;
 * moving the object moves the lock.
 */
#include "runner/single_instance/instance_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

namespace runner {

InstanceLock::Outcome InstanceLock::acquire(const std::string& folder) {
  const std::string path = folder + "/runner.lock";
  // O_CLOEXEC keeps the descriptor, and with it the lock, from programs this process executes.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return Failed{fmt::format("cannot open the lock {}: {}", path, std::strerror(errno))};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may change errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return HeldElsewhere{};
    return Failed{fmt::format("cannot take the lock {}: {}", path, std::strerror(error))};
  }
  return InstanceLock(fd);
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  // A moved-from object holds -1 and releases nothing. The lock file stays on disk.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace runner
