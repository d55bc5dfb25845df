#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unix_socket/unique_fd.h"

namespace platform {

inline constexpr const char* kDefaultTunnelSocketPath = "/run/orbelan/yarv-tunnel-svc.sock";
inline constexpr const char* kTunnelSocketEnv = "ORBELAN_TUNNEL_SOCKET";

// The service's socket path: $ORBELAN_TUNNEL_SOCKET when set and not empty,
// else the default under /run/orbelan.
std::string tunnelSocketPath();

// A listening Unix stream socket that one process owns exclusively. A lock file
// next to the socket ("<path>.lock", held with flock for the endpoint's life)
// decides who owns the name, so two servers never both believe they serve it.
class LocalEndpoint {
 public:
  struct OpenFailure {
    int err = 0;       // errno; EADDRINUSE when a live server holds the name
    std::string step;  // which step failed, for the log line
  };

  LocalEndpoint() = default;
  ~LocalEndpoint() { close(); }
  LocalEndpoint(const LocalEndpoint&) = delete;
  LocalEndpoint& operator=(const LocalEndpoint&) = delete;

  // Creates the socket's folder when it is missing (mode 0750, group "orbelan"
  // when it exists), takes the name, replaces a stale socket file left by a dead
  // server, binds (mode 0660) and listens. Returns false and fills `failure`.
  bool open(const std::string& path, OpenFailure* failure);

  // Serves a listening socket that the service manager made and passed on
  // (socket activation): a Unix stream socket already listening. The manager
  // owns the name, so close() leaves the socket file alone. Takes `fd` in
  // every case; false (with `failure`) when it is not such a socket.
  bool adopt(int fd, OpenFailure* failure);

  // Waits for the next client. Returns a non-blocking, close-on-exec descriptor,
  // or an invalid one with `*err` set (ECANCELED once stopFd is readable).
  UniqueFd accept(int stopFd, int* err);

  // Stops listening, removes the socket file when it is still ours and drops the name.
  void close();

  const std::string& path() const { return path_; }
  bool isOpen() const { return listener_.valid(); }
  bool adopted() const { return adopted_; }

 private:
  std::string path_;
  UniqueFd lock_;
  UniqueFd listener_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool adopted_ = false;
};

}  // namespace platform
