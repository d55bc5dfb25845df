#pragma once

// Holds a TUN device open so that it has carrier (is "running"), as it has while a
// tunnel uses it. Construct it on a thread inside the device's network namespace.

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace testsupport {

class AttachedTun {
 public:
  explicit AttachedTun(const std::string& name) {
    fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (ioctl(fd_, TUNSETIFF, &request) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~AttachedTun() {
    if (fd_ >= 0) close(fd_);
  }
  AttachedTun(const AttachedTun&) = delete;
  AttachedTun& operator=(const AttachedTun&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace testsupport
