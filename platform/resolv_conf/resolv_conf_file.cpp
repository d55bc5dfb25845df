/*
 * Captures what stands at a resolver path, be it a regular file, a symbolic link or nothing,
 * stores that as a text copy and can put it back later. The copy is a header line naming the kind,
 * followed by the content for a file. Both the copy and the live file are written by building a
 * complete new file and renaming it into place, with a fallback for a live path that is a mount
 * point. Failures travel as errno values, or as a step that also names the failing call.
 */
#include "platform/resolv_conf/resolv_conf_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// These headers are the format on disk: changing one makes copies left by an earlier run
// unreadable. The blank at the end of the first two separates the kind from its values.
constexpr const char* kHeaderFile = "orbelan-resolv-conf file ";
constexpr const char* kHeaderLink = "orbelan-resolv-conf link ";
constexpr const char* kHeaderAbsent = "orbelan-resolv-conf absent";

// "/run/x/a" gives "/run/x", "/a" gives "/" and a bare "a" gives ".".
std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int makeFolders(const std::string& folder) {
  // The search starts at 1 to pass over a leading slash: for "/run/orbelan" it makes "/run", then
  // the whole path. A folder that already exists is no error.
  for (auto slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

int writeAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    // write() may take only part of the data, so the loop goes on from the bytes already done.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += std::size_t(n);
  }
  return 0;
}

// Appends to `out` and does not clear it, so callers pass an empty string.
int readAll(int fd, std::string* out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out->append(buf, std::size_t(n));
  }
}

ResolvConfStep failed(const char* call, int err) { return ResolvConfStep{err, call}; }

// Writes a new file beside `path` and renames it over `path`.
ResolvConfStep replaceByRename(const std::string& path, const std::string& content, mode_t mode,
                               std::optional<uid_t> uid = std::nullopt, std::optional<gid_t> gid = std::nullopt) {
  // The temporary file is in the same folder because a rename cannot cross file systems;
  // /etc/resolv.conf gets /etc/.resolv.conf.orbelan-new. One left by a crash is removed first, or
  // O_EXCL would make the open fail.
  const std::string temporary = folderOf(path) + "/." + nameOf(path) + ".orbelan-new";
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
  if (fd < 0) return failed("open", errno);
  // Each stage below runs only while the step is ok, so the first failure is the one reported.
  ResolvConfStep step;
  if (int err = writeAll(fd, content)) step = failed("write", err);
  // The mode while the file is still ours: once it belongs to another user, a
  // change of mode needs CAP_FOWNER, which the service gives up after its start.
  if (step.ok() && ::fchmod(fd, mode & 07777) != 0) step = failed("fchmod", errno);
  // An id of -1 tells fchown to leave that one unchanged.
  if (step.ok() && (uid || gid) && ::fchown(fd, uid ? *uid : uid_t(-1), gid ? *gid : gid_t(-1)) != 0) {
    step = failed("fchown", errno);
  }
  // A change of owner clears set-id bits; only they need setting again.
  if (step.ok() && (uid || gid) && (mode & 06000) != 0 && ::fchmod(fd, mode & 07777) != 0) {
    step = failed("fchmod", errno);
  }
  // The data must reach the disk before the rename, or a power loss could leave the final name on
  // an empty file.
  if (step.ok() && ::fsync(fd) != 0) step = failed("fsync", errno);
  // The descriptor is closed in every case, but its error counts only if nothing failed before.
  if (::close(fd) != 0 && step.ok()) step = failed("close", errno);
  if (step.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) step = failed("rename", errno);
  if (!step.ok()) ::unlink(temporary.c_str());
  return step;
}

// Keeps the existing file with its mode and owner. A reader may see it empty or half written
// meanwhile, which is why this is only the fallback. The file must exist, since the open does not
// create it.
ResolvConfStep writeInPlace(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failed("open", errno);
  ResolvConfStep step;
  if (int err = writeAll(fd, content)) step = failed("write", err);
  if (step.ok() && ::fsync(fd) != 0) step = failed("fsync", errno);
  if (::close(fd) != 0 && step.ok()) step = failed("close", errno);
  return step;
}

bool parseNumber(const std::string& text, unsigned base, unsigned long long* out) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, int(base));
  // The whole text has to be a number: "644x" is refused, and so are a sign or a blank in front.
  return ec == std::errc() && ptr == text.data() + text.size();
}

// The owner a trusted saved copy and its folder have: root, which the service runs as.
bool trustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Opens the saved copy for reading when it can be trusted; -1 otherwise, with
// the reason in `refusal` (left empty when there is no saved copy at all).
int openTrustedSavedCopy(const std::string& savedPath, std::string* refusal) {
  const std::string folder = folderOf(savedPath);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened counts as no saved copy, with no reason given.
  if (dir < 0) return -1;
  struct stat st{};
  if (::fstat(dir, &st) != 0 || !trustedOwner(st.st_uid)) {
    *refusal = "its folder is owned by uid " + std::to_string(st.st_uid);
    ::close(dir);
    return -1;
  }
  // Opened relative to the folder just checked, so a folder swapped under the same name makes no
  // difference. O_NONBLOCK keeps a named pipe from blocking the open; the type check below then
  // refuses it.
  int fd = ::openat(dir, nameOf(savedPath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // Kept because close() may overwrite errno.
  const int openError = errno;
  ::close(dir);
  if (fd < 0) {
    if (openError == ELOOP) *refusal = "it is a symbolic link";
    else if (openError != ENOENT) *refusal = std::string("it cannot be opened: ") + std::strerror(openError);
    return -1;
  }
  // The checks use the open descriptor, so they apply to the very file that will be read.
  if (::fstat(fd, &st) != 0) {
    *refusal = std::string("it cannot be read: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *refusal = "it is not a regular file";
  } else if (!trustedOwner(st.st_uid)) {
    *refusal = "it is owned by uid " + std::to_string(st.st_uid);
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *refusal = "it is writable by group or others";
  } else {
    // The caller now owns the descriptor and must close it.
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

// Mode and owner are left out on purpose: the backend's record of what it wrote has no owner,
// while a file read back has one.
bool sameResolvConf(const ResolvConfOriginal& a, const ResolvConfOriginal& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ResolvConfOriginal::Kind::file:
      return a.content == b.content;
    case ResolvConfOriginal::Kind::link:
      return a.target == b.target;
    case ResolvConfOriginal::Kind::absent:
      return true;
  }
  return false;
}

int readResolvConfOriginal(const std::string& path, ResolvConfOriginal* out) {
  *out = ResolvConfOriginal{};
  struct stat st{};
  // lstat looks at the link itself, where stat would follow it and hide that the path is a link.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    out->kind = ResolvConfOriginal::Kind::absent;
    return 0;
  }
  if (S_ISLNK(st.st_mode)) {
    // Some file systems report a link size of 0, hence the 255. The spare bytes reveal a cut
    // target: a size of 30 gives a buffer of 32, and a result of 32 is refused because readlink
    // cuts without an error.
    std::vector<char> target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (std::size_t(n) >= target.size()) return ENAMETOOLONG;
    out->kind = ResolvConfOriginal::Kind::link;
    out->target.assign(target.data(), std::size_t(n));
    // The target goes on the header line of the saved original.
    return out->target.find('\n') == std::string::npos ? 0 : EINVAL;
  }
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // If the path has become a link since the lstat, the open fails instead of reading the target as
  // a plain file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  out->kind = ResolvConfOriginal::Kind::file;
  out->mode = st.st_mode & 07777;
  out->uid = st.st_uid;
  out->gid = st.st_gid;
  int err = readAll(fd, &out->content);
  ::close(fd);
  return err;
}

int saveResolvConfOriginal(const std::string& savedPath, const ResolvConfOriginal& original) {
  // The folder may not exist yet, as /run is emptied at boot.
  if (int err = makeFolders(folderOf(savedPath))) return err;
  std::string text;
  switch (original.kind) {
    case ResolvConfOriginal::Kind::file: {
      char mode[8];
      auto [end, ec] = std::to_chars(mode, mode + sizeof mode, unsigned(original.mode), 8);
      // to_chars adds no terminating zero, so the string is built up to `end`. Mode 0644 with root
      // as owner and group ends the header with "644 0 0".
      text = kHeaderFile + std::string(mode, end);
      if (original.uid && original.gid) {
        text += " " + std::to_string(*original.uid) + " " + std::to_string(*original.gid);
      }
      // The content follows the header's line break unchanged, so it needs no escaping.
      text += "\n" + original.content;
      break;
    }
    case ResolvConfOriginal::Kind::link:
      text = kHeaderLink + original.target + "\n";
      break;
    case ResolvConfOriginal::Kind::absent:
      text = std::string(kHeaderAbsent) + "\n";
      break;
  }
  // Because of the rename, the saved path holds either the previous copy or the complete new one.
  return replaceByRename(savedPath, text, 0600).err;
}

std::optional<ResolvConfOriginal> loadResolvConfOriginal(const std::string& savedPath, std::string* refusal) {
  std::string why;
  int fd = openTrustedSavedCopy(savedPath, &why);
  if (refusal) *refusal = why;
  if (fd < 0) return std::nullopt;
  std::string text;
  int err = readAll(fd, &text);
  ::close(fd);
  if (err) return std::nullopt;
  const auto eol = text.find('\n');
  if (eol == std::string::npos) return std::nullopt;
  const std::string header = text.substr(0, eol);
  ResolvConfOriginal original;
  if (header.rfind(kHeaderFile, 0) == 0) {
    // "MODE" or "MODE UID GID"; the owner is missing from copies of earlier runs.
    std::vector<std::string> words;
    const std::string rest = header.substr(std::strlen(kHeaderFile));
    // "644 0 0" is cut at 3 and 5 into three words; the last one ends at size 7, `at` becomes 8
    // and the loop stops. Two blanks in a row give an empty word, which parseNumber refuses.
    for (std::size_t at = 0; at <= rest.size();) {
      const std::size_t blank = std::min(rest.find(' ', at), rest.size());
      words.push_back(rest.substr(at, blank - at));
      at = blank + 1;
    }
    unsigned long long mode = 0, uid = 0, gid = 0;
    if (words.size() != 1 && words.size() != 3) return std::nullopt;
    // The mode is octal text: "644" becomes 420 in decimal.
    if (!parseNumber(words[0], 8, &mode)) return std::nullopt;
    if (words.size() == 3) {
      if (!parseNumber(words[1], 10, &uid) || !parseNumber(words[2], 10, &gid)) return std::nullopt;
      // 0xFFFFFFFF would turn into the -1 that fchown reads as "leave unchanged", and larger
      // values do not fit the id types.
      if (uid >= 0xFFFFFFFFull || gid >= 0xFFFFFFFFull) return std::nullopt;
      original.uid = uid_t(uid);
      original.gid = gid_t(gid);
    }
    original.kind = ResolvConfOriginal::Kind::file;
    original.mode = mode_t(mode & 07777);
    original.content = text.substr(eol + 1);
  } else if (header.rfind(kHeaderLink, 0) == 0) {
    original.kind = ResolvConfOriginal::Kind::link;
    original.target = header.substr(std::strlen(kHeaderLink));
    // A symbolic link cannot be made with an empty target, so such a copy is of no use.
    if (original.target.empty()) return std::nullopt;
  } else if (header == kHeaderAbsent) {
    original.kind = ResolvConfOriginal::Kind::absent;
  } else {
    return std::nullopt;
  }
  return original;
}

std::string ResolvConfStep::describe() const {
  return err == 0 ? std::string() : call + ": " + std::strerror(err);
}

ResolvConfStep writeResolvConf(const std::string& path, const std::string& content, mode_t mode,
                               std::optional<uid_t> uid, std::optional<gid_t> gid) {
  ResolvConfStep step = replaceByRename(path, content, mode, uid, gid);
  // A mount point cannot be renamed over: `ip netns exec` bind-mounts the
  // namespace's own file there, and containers do the same.
  if (step.err == EBUSY && step.call == "rename") step = writeInPlace(path, content);
  return step;
}

ResolvConfStep restoreResolvConf(const std::string& path, const ResolvConfOriginal& original) {
  switch (original.kind) {
    case ResolvConfOriginal::Kind::file:
      return writeResolvConf(path, original.content, original.mode, original.uid, original.gid);
    case ResolvConfOriginal::Kind::link: {
      // symlink() does not replace an existing name, so the link is made beside the path and
      // renamed over it.
      const std::string temporary = folderOf(path) + "/." + nameOf(path) + ".orbelan-link";
      ::unlink(temporary.c_str());
      if (::symlink(original.target.c_str(), temporary.c_str()) != 0) return failed("symlink", errno);
      if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Taken before the unlink, which could overwrite errno.
        int err = errno;
        ::unlink(temporary.c_str());
        return failed("rename", err);
      }
      return {};
    }
    case ResolvConfOriginal::Kind::absent:
      // A file that is already gone is the wanted state, not a failure.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed("unlink", errno);
      return {};
  }
  // Reached only if `kind` holds a value outside the enum.
  return failed("restore", EINVAL);
}

}  // namespace platform
