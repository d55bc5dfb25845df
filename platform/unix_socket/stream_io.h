#pragma once

#include <sys/uio.h>

#include <cstddef>

namespace platform {

// Blocking transfers on a non-blocking stream socket that give up as soon as
// `stopFd` becomes readable. Each returns 0 when every byte moved, else an errno:
// ECANCELED when stopped, ECONNRESET when the peer closed its end.

int readExact(int fd, void* buffer, size_t size, int stopFd);

// Writes the buffers in order, as one stream of bytes (no SIGPIPE). Bytes that
// fit right away are written even when stop has already been signalled.
int writeAll(int fd, const iovec* parts, int count, int stopFd);

}  // namespace platform
