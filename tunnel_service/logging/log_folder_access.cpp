/*
 * Opens a log folder one path component at a time and appends lines to a file inside it.
 * openLogFolder holds a descriptor for each folder while opening the next, checking owners on what
 * it opened and not on names, and returns the last descriptor. appendLinesToLogFile works relative
 * to that descriptor, so a later rename of the path does not redirect it. Both accept root or the
 * named user as owner, and report kRefused for a broken rule and kUnavailable for a failed system
 * call.
 */
#include "tunnel_service/logging/log_folder_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace tunnelsvc {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.release();
  }
  return *this;
}

// The caller owns the descriptor from here on; the destructor no longer closes it.
int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0600;

// With no user named, only root passes.
bool ownerAllowed(uid_t owner, std::optional<uid_t> ownerUid) {
  return owner == 0 || (ownerUid && owner == *ownerUid);
}

// The user things are made for: root when none is named.
uid_t creatorOf(std::optional<uid_t> ownerUid) { return ownerUid ? *ownerUid : 0; }

// Looks at the entry itself without following it. Used after a failed open to tell a link from
// other errors.
bool isSymlinkAt(int dirFd, const char* name) {
  struct stat st {};
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

std::string parentOf(const std::string& walked) {
  const auto slash = walked.find_last_of('/');
  // "/a/b" gives "/a", and "/a" gives "/" because its only slash is at 0.
  return slash == 0 || slash == std::string::npos ? std::string("/") : walked.substr(0, slash);
}

LogFolderHandle folderFailure(LogPathStatus status, std::string reason) {
  LogFolderHandle handle;
  handle.status = status;
  handle.reason = std::move(reason);
  return handle;
}

}  // namespace

LogFolderHandle openLogFolder(const std::string& folder, bool createMissing,
                              std::optional<uid_t> ownerUid) {
  const uid_t creator = creatorOf(ownerUid);
  if (folder.empty() || folder.front() != '/') {
    return folderFailure(LogPathStatus::kRefused, fmt::format("not an absolute folder {}", folder));
  }
  // The system calls take C strings and would stop at the NUL, opening another folder than the one
  // named.
  if (folder.find('\0') != std::string::npos) {
    return folderFailure(LogPathStatus::kRefused, "NUL byte in the folder name");
  }

  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) {
    return folderFailure(LogPathStatus::kUnavailable, std::strerror(errno));
  }
  std::string walked;
  std::size_t pos = 0;
  int created = 0;
  uid_t currentOwner = 0;
  // Each pass checks the folder already open, then opens the next component below it. For
  // "/var/log" the passes check "/", "/var" and "/var/log", and the third finds no component left
  // and leaves the loop, so the final folder is checked too.
  while (true) {
    struct stat st {};
    if (::fstat(current.get(), &st) != 0) {
      return folderFailure(LogPathStatus::kUnavailable, std::strerror(errno));
    }
    currentOwner = st.st_uid;
    // The owner of a folder can replace what lies below it, so each level must belong to root or
    // the user.
    if (!ownerAllowed(st.st_uid, ownerUid)) {
      return folderFailure(LogPathStatus::kRefused,
                           fmt::format("{} is owned by uid {}", walked.empty() ? "/" : walked,
                                       st.st_uid));
    }
    // Next non-empty component.
    while (pos < folder.size() && folder[pos] == '/') {
      ++pos;
    }
    if (pos >= folder.size()) {
      break;
    }
    const std::size_t end = std::min(folder.find('/', pos), folder.size());
    const std::string name = folder.substr(pos, end - pos);
    pos = end;
    // Stays in the same folder, which the next pass simply checks again.
    if (name == ".") {
      continue;
    }
    if (name == "..") {
      return folderFailure(LogPathStatus::kRefused, fmt::format("parent reference in {}", folder));
    }
    walked += "/" + name;

    // O_NOFOLLOW covers just the last component of a path, which is enough here because each call
    // opens a single name.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(current.get(), name.c_str(), flags);
    if (next < 0 && errno == ENOENT && createMissing) {
      // Only what the user could have made itself, and not without end.
      if (currentOwner != creator) {
        return folderFailure(LogPathStatus::kRefused,
                             fmt::format("cannot create {}: {} is owned by uid {}", walked,
                                         parentOf(walked), currentOwner));
      }
      // Counted per call; folders made before the limit was reached stay in place.
      if (created >= kMaxCreatedLogFolders) {
        return folderFailure(LogPathStatus::kRefused,
                             fmt::format("{} needs more than {} new folders", folder,
                                         kMaxCreatedLogFolders));
      }
      if (::mkdirat(current.get(), name.c_str(), kFolderMode) == 0) {
        ++created;
        next = ::openat(current.get(), name.c_str(), flags);
        // A new folder belongs to the process at first. Handing it to the user lets the next pass
        // find creator as owner, which creating a further level below it requires. The group stays
        // unchanged.
        if (next >= 0 && creator != 0 && ::fchown(next, creator, static_cast<gid_t>(-1)) != 0) {
          const int error = errno;
          ::close(next);
          return folderFailure(LogPathStatus::kUnavailable,
                               fmt::format("{}: {}", walked, std::strerror(error)));
        }
      } else {
        // Someone else may have created the folder in the meantime; it then goes through the same
        // owner check as any existing one.
        next = ::openat(current.get(), name.c_str(), flags);
      }
    }
    if (next < 0) {
      // Saved first, because the link test makes a system call that can overwrite errno.
      const int error = errno;
      if (isSymlinkAt(current.get(), name.c_str())) {
        return folderFailure(LogPathStatus::kRefused,
                             fmt::format("symbolic link at {}", walked));
      }
      return folderFailure(LogPathStatus::kUnavailable,
                           fmt::format("{}: {}", walked, std::strerror(error)));
    }
    // Closes the parent, which was needed until the child was open.
    current = UniqueFd(next);
  }

  // The daily file goes only where the user could have put it.
  if (currentOwner != creator) {
    return folderFailure(LogPathStatus::kRefused,
                         fmt::format("{} is owned by uid {}, not by uid {}", walked.empty() ? "/" : walked,
                                     currentOwner, creator));
  }
  LogFolderHandle handle;
  handle.status = LogPathStatus::kOk;
  handle.fd = std::move(current);
  handle.ownerUid = currentOwner;
  return handle;
}

// Expects an open folder descriptor from openLogFolder and a bare file name, since O_NOFOLLOW
// would not cover folders inside it. folderPath serves only for messages.
LogAppendResult appendLinesToLogFile(const LogFolderHandle& folder, const std::string& folderPath,
                                     const std::string& fileName,
                                     std::span<const std::string> lines,
                                     std::optional<uid_t> ownerUid) {
  const std::string path = folderPath + "/" + fileName;
  const uid_t creator = creatorOf(ownerUid);
  // O_NONBLOCK keeps a planted FIFO from blocking the log; the type check
  // below refuses it when it does open.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // O_EXCL tells a new file from an existing one, so only a file made here changes owner.
  UniqueFd file(::openat(folder.fd.get(), fileName.c_str(), kFlags | O_CREAT | O_EXCL, kFileMode));
  if (file.valid()) {
    // New today: the user who named the folder can read its own log.
    if (creator != 0 && ::fchown(file.get(), creator, static_cast<gid_t>(-1)) != 0) {
      return {LogPathStatus::kUnavailable, fmt::format("{}: {}", path, std::strerror(errno))};
    }
  } else if (errno == EEXIST) {
    // Opened without O_CREAT: if the file vanished in between, this fails instead of creating one
    // that skips the owner change.
    file = UniqueFd(::openat(folder.fd.get(), fileName.c_str(), kFlags));
  }
  if (!file.valid()) {
    const int error = errno;
    if (isSymlinkAt(folder.fd.get(), fileName.c_str())) {
      return {LogPathStatus::kRefused, fmt::format("{} is a symbolic link", path)};
    }
    return {LogPathStatus::kUnavailable, fmt::format("{}: {}", path, std::strerror(error))};
  }
  struct stat st {};
  // Asks about the open descriptor, so the checks below hold for the very file that is written.
  if (::fstat(file.get(), &st) != 0) {
    return {LogPathStatus::kUnavailable, fmt::format("{}: {}", path, std::strerror(errno))};
  }
  if (!S_ISREG(st.st_mode)) {
    return {LogPathStatus::kRefused, fmt::format("{} is not a regular file", path)};
  }
  // A second name could mean that the file also serves as something else elsewhere.
  if (st.st_nlink > 1) {
    return {LogPathStatus::kRefused, fmt::format("{} has other hard links", path)};
  }
  if (!ownerAllowed(st.st_uid, ownerUid)) {
    return {LogPathStatus::kRefused, fmt::format("{} is owned by uid {}", path, st.st_uid)};
  }
  for (const std::string& line : lines) {
    // O_APPEND puts each write at the current end of the file. Nothing is added to a line, so it
    // must bring its own newline.
    [[maybe_unused]] const ssize_t written = ::write(file.get(), line.data(), line.size());
  }
  return {LogPathStatus::kOk, {}};
}

}  // namespace tunnelsvc
