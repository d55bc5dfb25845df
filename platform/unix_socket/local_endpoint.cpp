/*
 * Claims a Unix socket path for one server and hands out its client connections. Opening takes an
 * exclusive lock beside the path before touching the file there, clears a stale socket, binds, and
 * records the new file's device and inode, which closing compares before it unlinks. Adopting
 * takes over a listener made elsewhere and leaves its file alone. Both start by closing what was
 * held, and accepting works the same on either listener.
 */
#include "platform/unix_socket/local_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/unix_socket/peer_credentials.h"

namespace platform {
namespace {

bool fillAddress(const std::string& path, sockaddr_un* addr) {
  if (path.empty() || path.size() >= sizeof addr->sun_path) {
    return false;
  }
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// Examples: "a.sock" gives ".", "/a.sock" gives "/", and "/run/x/a.sock" gives "/run/x".
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the folder when missing; an existing folder is left as its owner set it.
int ensureFolder(const std::string& folder) {
  // Makes one level only; a missing parent further up is returned as ENOENT.
  if (::mkdir(folder.c_str(), 0750) != 0) {
    return errno == EEXIST ? 0 : errno;
  }
  // mkdir honours the umask; the mode must not depend on it.
  ::chmod(folder.c_str(), 0750);
  if (::geteuid() == 0) {
    auto group = lookupGroupId(kTrustedGroup);
    if (::chown(folder.c_str(), 0, group ? *group : 0) != 0) {
      return errno;
    }
  }
  return 0;
}

// True when something accepts connections on `path` right now.
bool someoneListens(const sockaddr_un& addr) {
  // A live server sees this probe as a client that connects and sends nothing.
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.valid()) {
    return false;
  }
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

std::string tunnelSocketPath() {
  const char* env = std::getenv(kTunnelSocketEnv);
  if (env != nullptr && *env != '\0') {
    return env;
  }
  return kDefaultTunnelSocketPath;
}

bool LocalEndpoint::open(const std::string& path, OpenFailure* failure) {
  close();
  auto fail = [&](int err, const char* step) {
    failure->err = err;
    failure->step = step;
    lock_.reset();
    listener_.reset();
    return false;
  };

  sockaddr_un addr{};
  if (!fillAddress(path, &addr)) {
    return fail(ENAMETOOLONG, "socket path");
  }
  if (int err = ensureFolder(parentOf(path)); err != 0) {
    return fail(err, "create folder");
  }

  std::string lockPath = path + ".lock";
  // The lock file is not removed on close: unlinking it could let two servers hold locks on
  // different files of the same name.
  lock_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_.valid()) {
    return fail(errno, "open lock file");
  }
  // The kernel drops this lock when its descriptor is closed, even after a crash, so a leftover
  // lock file does not block the next start.
  if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    return fail(errno == EWOULDBLOCK ? EADDRINUSE : errno, "lock");
  }

  struct stat existing{};
  // lstat does not follow a symbolic link, so a link at the path is refused as not being a socket.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      return fail(EEXIST, "path is not a socket");
    }
    // A server that does not use the lock file may still answer there.
    if (someoneListens(addr)) {
      return fail(EADDRINUSE, "live server");
    }
    // bind fails while any file exists at the path, so the stale one has to go first. If it has
    // vanished meanwhile, that is just as good.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(errno, "remove stale socket");
    }
  } else if (errno != ENOENT) {
    return fail(errno, "stat");
  }

  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener_.valid()) {
    return fail(errno, "socket");
  }
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(errno, "bind");
  }
  struct stat bound{};
  if (::lstat(path.c_str(), &bound) != 0) {
    int err = errno;
    return fail(err, "stat");
  }
  // Recorded before the remaining steps, so that close can remove the new file when one of them
  // fails. Mode and group are set before listen, since connections are refused until then.
  dev_ = bound.st_dev;
  ino_ = bound.st_ino;
  path_ = path;
  if (::chmod(path.c_str(), 0660) != 0) {
    // Saved first because the calls inside close may change errno.
    int err = errno;
    close();
    return fail(err, "chmod");
  }
  if (::geteuid() == 0) {
    if (auto group = lookupGroupId(kTrustedGroup)) {
      ::chown(path.c_str(), 0, *group);
    }
  }
  // Backlog 1: while one client is served, one more may wait to be accepted.
  if (::listen(listener_.get(), 1) != 0) {
    int err = errno;
    close();
    return fail(err, "listen");
  }
  return true;
}

bool LocalEndpoint::adopt(int fd, OpenFailure* failure) {
  close();
  listener_.reset(fd);
  auto fail = [&](int err, const char* step) {
    failure->err = err;
    failure->step = step;
    listener_.reset();
    return false;
  };
  auto option = [&](int name, int* value) {
    socklen_t len = sizeof *value;
    return ::getsockopt(listener_.get(), SOL_SOCKET, name, value, &len) == 0;
  };
  int domain = 0, type = 0, listening = 0;
  if (!option(SO_DOMAIN, &domain) || !option(SO_TYPE, &type) || !option(SO_ACCEPTCONN, &listening)) {
    return fail(errno, "passed socket");
  }
  if (domain != AF_UNIX || type != SOCK_STREAM || listening == 0) {
    return fail(ENOTSOCK, "passed socket is not a listening Unix stream socket");
  }
  // The accept loop polls: the socket must not block.
  int flags = ::fcntl(listener_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener_.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::fcntl(listener_.get(), F_SETFD, FD_CLOEXEC) != 0) {
    return fail(errno, "passed socket flags");
  }
  sockaddr_un addr{};
  socklen_t len = sizeof addr;
  // An unnamed or abstract socket has no file, so path_ stays empty for it.
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
      len > offsetof(sockaddr_un, sun_path) && addr.sun_path[0] != '\0') {
    // A path that fills sun_path may lack a terminating zero, hence the bounded length.
    path_.assign(addr.sun_path, ::strnlen(addr.sun_path, sizeof addr.sun_path));
  }
  adopted_ = true;
  return true;
}

UniqueFd LocalEndpoint::accept(int stopFd, int* err) {
  for (;;) {
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      return UniqueFd(fd);
    }
    // A client that gave up before being accepted says nothing about the listener, so the loop
    // goes on.
    if (errno == EINTR || errno == ECONNABORTED) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *err = errno;
      return UniqueFd();
    }
    // Reached only when no client is waiting, so pending connections are handed out before the
    // stop descriptor is looked at.
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno != EINTR) {
      *err = errno;
      return UniqueFd();
    }
    if ((fds[1].revents & POLLIN) != 0) {
      *err = ECANCELED;
      return UniqueFd();
    }
  }
}

void LocalEndpoint::close() {
  if (listener_.valid() && !path_.empty() && !adopted_) {
    // Remove the file only while it is still the socket this endpoint bound.
    struct stat now{};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == dev_ && now.st_ino == ino_) {
      ::unlink(path_.c_str());
    }
  }
  // The lock goes after the unlink, so another server using it cannot bind the path while the old
  // file is being removed.
  listener_.reset();
  lock_.reset();
  path_.clear();
  adopted_ = false;
}

}  // namespace platform
