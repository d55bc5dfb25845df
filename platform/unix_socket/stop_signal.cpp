#include "platform/unix_socket/stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

int StopSignal::create() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    return errno;
  }
  fd_.reset(fd);
  return 0;
}

void StopSignal::fire() {
  if (!fd_.valid()) {
    return;
  }
  // The counter is never read back, so the descriptor stays readable.
  uint64_t one = 1;
  ssize_t n = ::write(fd_.get(), &one, sizeof one);
  (void)n;
}

bool StopSignal::fired() const {
  if (!fd_.valid()) {
    return false;
  }
  pollfd p{fd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace platform
