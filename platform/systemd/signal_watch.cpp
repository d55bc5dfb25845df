/*
 * Blocks the wanted signals so that they queue in a signalfd, which next() drains without waiting
 * while waitReadable() sleeps on it beside another descriptor.
 */
#include "platform/systemd/signal_watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int SignalWatch::open(std::initializer_list<int> wanted) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : wanted) {
    sigaddset(&set, s);
  }
  // Blocking comes first: an unblocked signal would still take its default action, such as ending
  // the process.
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return rc;
  }
  int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    return errno;
  }
  fd_.reset(fd);
  return 0;
}

int SignalWatch::next() {
  signalfd_siginfo info{};
  ssize_t n = ::read(fd_.get(), &info, sizeof info);
  // The descriptor is non-blocking, so an empty queue fails the read and 0 ends the caller's drain
  // loop.
  if (n != static_cast<ssize_t>(sizeof info)) {
    return 0;
  }
  return static_cast<int>(info.ssi_signo);
}

int waitReadable(int fdA, int fdB) {
  for (;;) {
    pollfd fds[2] = {{fdA, POLLIN, 0}, {fdB, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    // Hangups and errors count as readable too, and A wins when both are ready.
    if (fds[0].revents != 0) {
      return 0;
    }
    if (fds[1].revents != 0) {
      return 1;
    }
  }
}

}  // namespace platform
