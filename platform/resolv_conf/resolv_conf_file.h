#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// What stands at the resolver file's path: before the service changed it (the
// original), or now.
struct ResolvConfOriginal {
  enum class Kind { file, link, absent };
  Kind kind = Kind::absent;
  std::string content;  // kind file: the bytes
  mode_t mode = 0644;   // kind file: the permission bits
  // kind file: the owner, when known (saved copies of earlier runs lack it).
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  std::string target;  // kind link: the link's target, as readlink gives it
};

// Whether both name the same thing: the same kind, and the same bytes of a file
// or the same target of a link. Mode and owner are not compared.
bool sameResolvConf(const ResolvConfOriginal& a, const ResolvConfOriginal& b);

// Reads what stands at `path` now (without following a symbolic link).
// 0 or errno.
int readResolvConfOriginal(const std::string& path, ResolvConfOriginal* out);

// The saved original, one file: a header line, then the content as it was.
int saveResolvConfOriginal(const std::string& savedPath, const ResolvConfOriginal& original);
// Nothing when there is no saved original, it is unreadable, or it cannot be
// trusted: it is used only when it is a regular file (not a link) owned by root,
// not writable by group or others, in a folder owned by root. `refusal`, when
// given, then says why it was not used (empty when there simply is none).
std::optional<ResolvConfOriginal> loadResolvConfOriginal(const std::string& savedPath,
                                                         std::string* refusal = nullptr);

// A write of the resolver file: 0, or the errno of the call that failed.
struct ResolvConfStep {
  int err = 0;
  std::string call;  // "fchmod", "rename", ...
  bool ok() const { return err == 0; }
  std::string describe() const;  // "fchmod: Operation not permitted"; empty when ok
};

// Puts `content` at `path` with `mode` (and the owner when given): replaced
// through a file beside it and a rename, or written in place when `path` is a
// mount point (a bind-mounted file cannot be renamed over).
ResolvConfStep writeResolvConf(const std::string& path, const std::string& content, mode_t mode,
                               std::optional<uid_t> uid = std::nullopt, std::optional<gid_t> gid = std::nullopt);

// Makes `path` what `original` was, owner and mode included.
ResolvConfStep restoreResolvConf(const std::string& path, const ResolvConfOriginal& original);

}  // namespace platform
