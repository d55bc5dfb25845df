#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

inline constexpr int kListenFdsStart = 3;

// The listening socket the service manager passed on (socket activation).
struct PassedSocket {
  bool passed = false;  // LISTEN_FDS was set for this process
  int fd = -1;          // the socket, when exactly one came and the values hold
  std::string problem;  // why a passed socket cannot be used
};

// Reads LISTEN_PID and LISTEN_FDS as the service manager sets them. Nothing is
// passed when LISTEN_FDS is unset or LISTEN_PID names another process (the
// variables were inherited). The variables are removed either way, so that
// the programs this process starts do not take the socket for theirs.
PassedSocket takePassedSocket(pid_t self);

}  // namespace platform
