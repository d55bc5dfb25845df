/*
 * Keeps one link as two text lines, "ifindex=" and "name=", in a file at a fixed path. save()
 * fills a temporary file beside it and renames that over the record, so a reader finds the old
 * record or the new one, not half of one. load() accepts a record only if its index is usable.
 */
#include "platform/resolved/rule_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// Makes every missing folder above `path`.
int makeParentDirectory(const std::string& path) {
  // Starts at 1 to pass over the root slash. For "/run/a/b" it makes "/run" and "/run/a"; the last
  // part is the file and is left alone.
  for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace

int RuleRecord::save(const RuleLink& link) const {
  if (int err = makeParentDirectory(path_)) return err;
  const std::string temporary = path_ + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  const std::string text = "ifindex=" + std::to_string(link.ifIndex) + "\nname=" + link.name + "\n";
  ssize_t written = write(fd, text.data(), text.size());
  // A short write counts as EIO, so an incomplete text is not renamed over a good record.
  int err = written < 0 ? errno : (size_t(written) == text.size() ? 0 : EIO);
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(temporary.c_str(), path_.c_str()) != 0) err = errno;
  if (err) unlink(temporary.c_str());
  return err;
}

std::optional<RuleLink> RuleRecord::load() const {
  std::ifstream in(path_);
  if (!in) return std::nullopt;
  RuleLink link;
  bool haveIndex = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ifindex=", 0) == 0) {
      const char* begin = line.data() + 8;
      const char* end = line.data() + line.size();
      auto [ptr, ec] = std::from_chars(begin, end, link.ifIndex);
      // The digits must fill the rest of the line: "ifindex=7" passes, "ifindex=7x" does not. Zero
      // is refused because no interface has that index.
      haveIndex = ec == std::errc() && ptr == end && link.ifIndex != 0;
    } else if (line.rfind("name=", 0) == 0) {
      link.name = line.substr(5);
    }
  }
  if (!haveIndex) return std::nullopt;
  return link;
}

int RuleRecord::clear() const {
  if (unlink(path_.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

}  // namespace platform
