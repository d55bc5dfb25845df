#pragma once

#include <initializer_list>

#include "platform/unix_socket/unique_fd.h"

namespace platform {

// Turns process signals into readable events: the signals are blocked (for the
// calling thread and every thread it starts afterwards) and read from a
// signalfd, so they arrive in order on the thread that waits, never in a handler.
class SignalWatch {
 public:
  // Call before any other thread exists. Returns 0 or errno.
  int open(std::initializer_list<int> wanted);
  int fd() const { return fd_.get(); }
  // The next pending signal number, or 0 when none is pending.
  int next();

 private:
  UniqueFd fd_;
};

// Which of the two descriptors is readable (0 = A, 1 = B); -1 on error.
int waitReadable(int fdA, int fdB);

// Waits until `stopFd` becomes readable, handing every signal that arrives
// meanwhile to `onSignal`.
template <class OnSignal>
void waitForStop(SignalWatch& watch, int stopFd, OnSignal onSignal) {
  for (;;) {
    int which = waitReadable(stopFd, watch.fd());
    if (which == 0 || which < 0) {
      return;
    }
    while (int signo = watch.next()) {
      onSignal(signo);
    }
  }
}

}  // namespace platform
