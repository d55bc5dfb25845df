/*
 * Resolves a path to the real file, then climbs from that file to the root folder, asking rootOnly
 * about each step and stopping at the first refusal. The result carries either the real path or
 * the reason for refusing.
 */
#include "platform/program_trust/program_trust.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace platform {

namespace {

// Empty when `path` (no links left in it) belongs to root and only root may change it.
std::string rootOnly(const std::string& path, bool folder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fmt::format("{}: {}", path, std::strerror(errno));
  if (st.st_uid != 0) return fmt::format("{} belongs to uid {}, not root", path, st.st_uid);
  const bool stickyFolder = folder && (st.st_mode & S_ISVTX) != 0;
  // The sticky bit excuses folders only: mode 1777 passes for a folder, 0777 does not, and a file
  // with 0775 is refused.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !stickyFolder) {
    return fmt::format("{} can be written by group or others (mode {:04o})", path, st.st_mode & 07777);
  }
  return {};
}

}  // namespace

ProgramTrust checkRootOnlyProgram(const std::string& path) {
  ProgramTrust out;
  // A relative path would depend on the current folder.
  if (path.empty() || path.front() != '/') {
    out.refusal = fmt::format("\"{}\" is not an absolute path", path);
    return out;
  }
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) {
    out.refusal = fmt::format("{}: {}", path, std::strerror(errno));
    return out;
  }
  const std::string program = real;
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.refusal = fmt::format("{} is not a file", program);
    return out;
  }
  if (std::string why = rootOnly(program, false); !why.empty()) {
    out.refusal = std::move(why);
    return out;
  }
  // For /opt/a/b this checks /opt/a, /opt and /.
  for (std::size_t slash = program.rfind('/'); slash != std::string::npos; slash = program.rfind('/', slash - 1)) {
    const std::string folder = slash == 0 ? "/" : program.substr(0, slash);
    if (std::string why = rootOnly(folder, true); !why.empty()) {
      out.refusal = std::move(why);
      return out;
    }
    // Without this stop, slash - 1 would wrap round to npos and the search would begin again at
    // the last slash, endlessly.
    if (slash == 0) break;
  }
  out.realPath = program;
  return out;
}

}  // namespace platform
