/*
 * Reads and writes kernel network settings as small text files, with one open, one transfer and
 * one close per call.
 */
#include "platform/netlink/interface_sysctl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
const std::string kRoot = "/proc/sys/net/";
}

bool isSafeLinkName(const std::string& name) {
  // A link name has at most 15 characters, as the kernel's 16 bytes include the final zero.
  return !name.empty() && name.size() < 16 && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

int readSysctl(const std::string& path, std::string* value) {
  int fd = open((kRoot + path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[128];
  ssize_t n = read(fd, buffer, sizeof buffer);
  // errno is saved before close() can overwrite it; on failure value is left as it was.
  int err = n < 0 ? errno : 0;
  close(fd);
  if (err) return err;
  value->assign(buffer, size_t(n));
  while (!value->empty() && (value->back() == '\n' || value->back() == ' ')) value->pop_back();
  return 0;
}

int writeSysctl(const std::string& path, const std::string& value) {
  int fd = open((kRoot + path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ssize_t n = write(fd, value.data(), value.size());
  // A partial write is reported as EIO.
  int err = n < 0 ? errno : (size_t(n) == value.size() ? 0 : EIO);
  if (close(fd) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace platform
