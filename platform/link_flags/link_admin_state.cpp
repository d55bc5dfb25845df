/*
 * Reads and sets a link's IFF_UP flag with interface ioctls. Both calls go through one helper that
 * fetches the present flags first, so setting changes that one bit and writes the others back as
 * read.
 */
#include "platform/link_flags/link_admin_state.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace platform {
namespace {

// Reads the link's flags into `req` and hands it to `action` with the socket
// the flags were read through.
int withLinkFlags(const std::string& name, const std::function<int(int fd, ifreq& req)>& action) {
  // IFNAMSIZ counts the terminating zero, which the zeroed request supplies, so the longest name
  // is one shorter.
  if (name.empty() || name.size() >= IFNAMSIZ) return EINVAL;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  ifreq req{};
  std::memcpy(req.ifr_name, name.data(), name.size());
  int err = 0;
  if (ioctl(fd, SIOCGIFFLAGS, &req) != 0)
    err = errno;
  else
    err = action(fd, req);
  // The error is saved by now, as close may change errno.
  close(fd);
  return err;
}

}  // namespace

int setLinkAdminState(const std::string& name, bool up) {
  return withLinkFlags(name, [up](int fd, ifreq& req) {
    if (up)
      req.ifr_flags = short(req.ifr_flags | IFF_UP);
    else
      req.ifr_flags = short(req.ifr_flags & ~IFF_UP);
    return ioctl(fd, SIOCSIFFLAGS, &req) == 0 ? 0 : errno;
  });
}

int getLinkAdminState(const std::string& name, bool* up) {
  // On an error the lambda does not run and the caller's value stays unchanged.
  return withLinkFlags(name, [up](int, ifreq& req) {
    *up = (req.ifr_flags & IFF_UP) != 0;
    return 0;
  });
}

}  // namespace platform
