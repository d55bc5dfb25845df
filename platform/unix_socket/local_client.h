#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <string>

#include "platform/unix_socket/unique_fd.h"

namespace platform {

// Connects a stream socket to the Unix socket at `path`, waiting at most
// `limit` for a listener whose backlog is full. Returns a non-blocking,
// close-on-exec descriptor, or an invalid one with `*err` set: ENOENT or
// ECONNREFUSED when nothing listens there, EACCES when the caller may not.
UniqueFd connectLocal(const std::string& path, std::chrono::milliseconds limit, int* err);

// True for the errors of connectLocal that mean nothing listens at the path.
bool nothingListens(int err);

// One read from a non-blocking descriptor: the count read (0 at the end of the
// stream), or -errno (-EAGAIN when nothing is there yet).
long readSome(int fd, void* buffer, size_t size);

// One gathered write on a non-blocking stream socket, without SIGPIPE: the
// count written, or -errno (-EAGAIN when the socket buffer is full).
long writeSome(int fd, const iovec* parts, int count);

}  // namespace platform
