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
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0600;

bool ownerAllowed(uid_t owner, std::optional<uid_t> clientUid) {
  return owner == 0 || (clientUid && owner == *clientUid);
}

bool isSymlinkAt(int dirFd, const char* name) {
  struct stat st {};
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

LogFolderHandle folderFailure(LogPathStatus status, std::string reason) {
  LogFolderHandle handle;
  handle.status = status;
  handle.reason = std::move(reason);
  return handle;
}

}  // namespace

LogFolderHandle openLogFolder(const std::string& folder, bool createMissing,
                              std::optional<uid_t> clientUid) {
  if (folder.empty() || folder.front() != '/') {
    return folderFailure(LogPathStatus::kRefused, fmt::format("not an absolute folder {}", folder));
  }
  if (folder.find('\0') != std::string::npos) {
    return folderFailure(LogPathStatus::kRefused, "NUL byte in the folder name");
  }

  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) {
    return folderFailure(LogPathStatus::kUnavailable, std::strerror(errno));
  }
  std::string walked;
  std::size_t pos = 0;
  while (true) {
    struct stat st {};
    if (::fstat(current.get(), &st) != 0) {
      return folderFailure(LogPathStatus::kUnavailable, std::strerror(errno));
    }
    if (!ownerAllowed(st.st_uid, clientUid)) {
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
    if (name == ".") {
      continue;
    }
    if (name == "..") {
      return folderFailure(LogPathStatus::kRefused, fmt::format("parent reference in {}", folder));
    }
    walked += "/" + name;

    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(current.get(), name.c_str(), flags);
    if (next < 0 && errno == ENOENT && createMissing) {
      ::mkdirat(current.get(), name.c_str(), kFolderMode);
      next = ::openat(current.get(), name.c_str(), flags);
    }
    if (next < 0) {
      const int error = errno;
      if (isSymlinkAt(current.get(), name.c_str())) {
        return folderFailure(LogPathStatus::kRefused,
                             fmt::format("symbolic link at {}", walked));
      }
      return folderFailure(LogPathStatus::kUnavailable,
                           fmt::format("{}: {}", walked, std::strerror(error)));
    }
    current = UniqueFd(next);
  }

  LogFolderHandle handle;
  handle.status = LogPathStatus::kOk;
  handle.fd = std::move(current);
  return handle;
}

LogAppendResult appendLinesToLogFile(const LogFolderHandle& folder, const std::string& folderPath,
                                     const std::string& fileName,
                                     std::span<const std::string> lines,
                                     std::optional<uid_t> clientUid) {
  const std::string path = folderPath + "/" + fileName;
  // O_NONBLOCK keeps a planted FIFO from blocking the log; the type check
  // below refuses it when it does open.
  UniqueFd file(::openat(folder.fd.get(), fileName.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         kFileMode));
  if (!file.valid()) {
    const int error = errno;
    if (isSymlinkAt(folder.fd.get(), fileName.c_str())) {
      return {LogPathStatus::kRefused, fmt::format("{} is a symbolic link", path)};
    }
    return {LogPathStatus::kUnavailable, fmt::format("{}: {}", path, std::strerror(error))};
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    return {LogPathStatus::kUnavailable, fmt::format("{}: {}", path, std::strerror(errno))};
  }
  if (!S_ISREG(st.st_mode)) {
    return {LogPathStatus::kRefused, fmt::format("{} is not a regular file", path)};
  }
  if (st.st_nlink > 1) {
    return {LogPathStatus::kRefused, fmt::format("{} has other hard links", path)};
  }
  if (!ownerAllowed(st.st_uid, clientUid)) {
    return {LogPathStatus::kRefused, fmt::format("{} is owned by uid {}", path, st.st_uid)};
  }
  for (const std::string& line : lines) {
    [[maybe_unused]] const ssize_t written = ::write(file.get(), line.data(), line.size());
  }
  return {LogPathStatus::kOk, {}};
}

}  // namespace tunnelsvc
