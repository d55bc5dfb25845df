#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>

namespace tunnelsvc {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// The service runs as root while the pipe client names the log folder, so the
// folder and the file are reached without following symbolic links and only
// through folders owned by root or by the user who named the folder (`ownerUid`;
// none means root). Only what that user could have made itself is made: a missing
// folder only inside a folder the user owns (root's folders for root), owned by
// the user, at most kMaxCreatedLogFolders per path; the daily file only in a
// folder the user owns, owned by the user with mode 0600.
enum class LogPathStatus {
  kOk,
  kUnavailable,  // missing, not writable, not a folder: an ordinary failure
  kRefused,      // a symbolic link or a foreign owner on the way
};

struct LogFolderHandle {
  LogPathStatus status = LogPathStatus::kUnavailable;
  UniqueFd fd;
  uid_t ownerUid = 0;  // owner of the opened folder
  std::string reason;  // for kRefused and kUnavailable
};

inline constexpr int kMaxCreatedLogFolders = 16;

// Walks `folder` (absolute, '/'-separated) from "/" one component at a time
// with O_NOFOLLOW | O_DIRECTORY; with `createMissing`, creates missing folders.
LogFolderHandle openLogFolder(const std::string& folder, bool createMissing,
                              std::optional<uid_t> ownerUid);

struct LogAppendResult {
  LogPathStatus status = LogPathStatus::kUnavailable;
  std::string reason;
};

// Appends `lines` to `fileName` inside the opened folder, creating it with mode
// 0600 for `ownerUid`. Refuses a symbolic link, a non-regular or hard-linked file
// and a file of a foreign owner. Write results are not checked.
LogAppendResult appendLinesToLogFile(const LogFolderHandle& folder, const std::string& folderPath,
                                     const std::string& fileName,
                                     std::span<const std::string> lines,
                                     std::optional<uid_t> ownerUid);

}  // namespace tunnelsvc
