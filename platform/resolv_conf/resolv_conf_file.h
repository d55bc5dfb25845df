#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// What stood at the resolver file's path before the service changed it.
struct ResolvConfOriginal {
  enum class Kind { file, link, absent };
  Kind kind = Kind::absent;
  std::string content;  // kind file: the bytes
  mode_t mode = 0644;   // kind file: the permission bits
  std::string target;   // kind link: the link's target, as readlink gives it
};

// Reads what stands at `path` now (without following a symbolic link).
// 0 or errno.
int readResolvConfOriginal(const std::string& path, ResolvConfOriginal* out);

// The saved original, one file: a header line, then the content as it was.
int saveResolvConfOriginal(const std::string& savedPath, const ResolvConfOriginal& original);
// Nothing when there is no saved original (or it is unreadable).
std::optional<ResolvConfOriginal> loadResolvConfOriginal(const std::string& savedPath);

// Puts `content` at `path` with `mode`: replaced through a file beside it and a
// rename, or written in place when `path` is a mount point (a bind-mounted file
// cannot be renamed over). 0 or errno.
int writeResolvConf(const std::string& path, const std::string& content, mode_t mode);

// Makes `path` what `original` was. 0 or errno.
int restoreResolvConf(const std::string& path, const ResolvConfOriginal& original);

}  // namespace platform
