/*
 * Removes temporary tunnel configurations left in the user's private folder, overwriting their
 * content with zeros first. sweep() runs once per process and does the file work on a thread of
 * its own, posting log lines and the completion back to the loop. sweepFolder() checks the folder,
 * collects the matching names and then handles each file relative to the open folder descriptor,
 * so a folder renamed or replaced at that path meanwhile does not redirect the work.
 */
#include "app/yarv/vpn/temp_config_cleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QString>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/kit/loop.h"
#include "app/shared/common/logging/log_utils.h"

namespace yarv {

namespace {

constexpr char kTag[] = "win.tempconf.sweep";

std::atomic<bool>& started() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::string errnoText(int number) { return std::error_code(number, std::generic_category()).message(); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The only entries we touch: a regular file of this user that no other name shares.
std::string whyNotOurs(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return fmt::format("owned by uid {}", st.st_uid);
  if (st.st_nlink != 1) return fmt::format("{} links", st.st_nlink);
  return {};
}

// Empty when shredded and unlinked; otherwise why not.
std::string shredAndDelete(int dirFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errnoText(errno);
  if (std::string why = whyNotOurs(st); !why.empty()) return why;
  // An empty file has nothing to overwrite and goes straight to the unlink.
  if (st.st_size > 0) {
    // O_NONBLOCK: a FIFO swapped in under the name must not hang the sweep.
    Fd file(::openat(dirFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) return errnoText(errno);
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) return errnoText(errno);
    if (std::string why = whyNotOurs(opened); !why.empty()) return why;
    static const std::vector<char> zeros(64 * 1024, 0);
    off_t offset = 0;
    while (offset < opened.st_size) {
      // A file of 100000 bytes takes 65536 bytes at offset 0, then 34464 at offset 65536. A short
      // write is fine too, since the offset moves by what was really written.
      const size_t chunk = static_cast<size_t>(std::min<off_t>(opened.st_size - offset, zeros.size()));
      const ssize_t written = ::pwrite(file.fd, zeros.data(), chunk, offset);
      if (written < 0) {
        if (errno == EINTR) continue;
        return errnoText(errno);
      }
      offset += written;
    }
    // The zeros must be pushed to storage before the name goes; the kernel may otherwise discard
    // unwritten pages of a deleted file.
    if (::fdatasync(file.fd) != 0) return errnoText(errno);
  }
  if (::unlinkat(dirFd, name.c_str(), 0) != 0) return errnoText(errno);
  return {};
}

// The empty companion goes unopened; anything else about it is left alone.
bool removeEmptyStub(int dirFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!whyNotOurs(st).empty() || st.st_size != 0) return false;
  return ::unlinkat(dirFd, name.c_str(), 0) == 0;
}

}  // namespace

std::string TempConfigCleaner::folder() {
  return QDir::tempPath().toStdString() + fmt::format("/orbelan-{}", ::geteuid());
}

// Accepts "wg_", one to four hex digits and ".tmp.conf" in either letter case. "WG_1aF.tmp.conf"
// matches, "wg_12345.tmp.conf" has too many digits and "wg_1g.tmp.conf" a wrong one. The length
// check comes first, so the substr() calls stay in range and prefix and suffix cannot overlap.
bool TempConfigCleaner::matchesName(std::string_view name) {
  constexpr std::string_view prefix = "wg_";
  constexpr std::string_view suffix = ".tmp.conf";
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  auto sameText = [&](std::string_view part, std::string_view expected) {
    for (size_t i = 0; i < expected.size(); ++i)
      if (lower(part[i]) != expected[i]) return false;
    return true;
  };
  if (name.size() < prefix.size() + 1 + suffix.size()) return false;
  if (!sameText(name.substr(0, prefix.size()), prefix)) return false;
  if (!sameText(name.substr(name.size() - suffix.size()), suffix)) return false;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 4) return false;
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

TempConfigCleaner::Counts TempConfigCleaner::sweepFolder(const std::string& directory,
                                                                      const LineSink& sink) {
  Counts counts;
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) {
    // A missing folder means there is nothing to sweep and is not worth a warning.
    if (errno != ENOENT) sink(app::LogLevel::warning, fmt::format("sweep aborted: cannot open {}: {}", directory, errnoText(errno)));
    return counts;
  }
  struct stat st {};
  if (::fstat(dir.fd, &st) != 0) {
    sink(app::LogLevel::warning, fmt::format("sweep aborted: cannot read {}: {}", directory, errnoText(errno)));
    return counts;
  }
  // The mode must be exactly 0700, special bits included: 0750 and 01700 both end the sweep.
  if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    sink(app::LogLevel::warning, fmt::format("sweep aborted: {} is not this user's private folder (uid={} mode={:o})",
                                             directory, st.st_uid, st.st_mode & 07777));
    return counts;
  }

  // closedir() also closes the descriptor given to fdopendir(). The copy is spent on the listing,
  // while dir.fd stays open for the calls that follow.
  const int listFd = ::dup(dir.fd);
  DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (listing == nullptr) {
    const int error = errno;
    if (listFd >= 0) ::close(listFd);
    sink(app::LogLevel::warning, fmt::format("cannot list {}: {}", directory, errnoText(error)));
    return counts;
  }
  // Names are gathered before the first deletion, so the folder does not change under readdir().
  std::vector<std::string> matched;
  while (dirent* entry = ::readdir(listing)) {
    if (entry->d_type == DT_DIR || entry->d_type == DT_LNK) continue;
    if (matchesName(entry->d_name)) matched.emplace_back(entry->d_name);
  }
  ::closedir(listing);

  for (const std::string& name : matched) {
    // d_type may be unknown on some file systems; the same two kinds are skipped.
    struct stat entry {};
    if (::fstatat(dir.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISDIR(entry.st_mode) || S_ISLNK(entry.st_mode)))
      continue;
    if (std::string why = shredAndDelete(dir.fd, name); !why.empty()) {
      sink(app::LogLevel::debug, fmt::format("skip {}: {}", name, why));
      ++counts.failed;
      continue;
    }
    ++counts.removed;
    // Dropping the five characters of ".conf" gives the companion's name: "wg_1A2B.tmp.conf" leads
    // to "wg_1A2B.tmp". It is tried only once the configuration itself is gone.
    if (removeEmptyStub(dir.fd, name.substr(0, name.size() - 5))) ++counts.stubs;
  }
  if (counts.removed > 0 || counts.stubs > 0 || counts.failed > 0)
    sink(app::LogLevel::info, fmt::format("removed {} stale wg config(s), {} stub(s), {} failed, dir={}", counts.removed,
                                          counts.stubs, counts.failed, directory));
  return counts;
}

kit::Task<void> TempConfigCleaner::sweep() {
  // A later caller returns at once and does not wait for a sweep that is still running.
  if (started().exchange(true)) co_return;
  kit::Completer<void> done;
  auto finished = done.future();
  const std::string directory = folder();
  // The thread holds its own copies of the completer and the path, so it does not depend on this
  // coroutine's frame.
  std::thread([done, directory]() mutable {
    auto write = [](app::LogLevel level, const std::string& text) {
      kit::post([level, text] { app::logUtil().log(QString::fromStdString(text), level, QString::fromLatin1(kTag)); });
    };
    // An exception leaving a thread's function would end the process, so both kinds are turned
    // into a warning.
    try {
      sweepFolder(directory, write);
    } catch (const std::exception& e) {
      write(app::LogLevel::warning, std::string("sweep aborted: ") + e.what());
    } catch (...) {
      write(app::LogLevel::warning, "sweep aborted: unknown error");
    }
    // Posted after the sweep's log lines, and also when the sweep was aborted by an exception, so
    // the waiting caller is released either way.
    kit::post([done]() mutable { done.complete(); });
  }).detach();
  co_await finished;
}

void TempConfigCleaner::resetForTests() { started() = false; }

}  // namespace yarv
