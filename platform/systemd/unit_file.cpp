/*
 * Builds the text of service and socket units and writes unit files to disk. The render functions
 * escape paths for the unit syntax and touch no files; writeNewUnitFile stores finished text under
 * a name that must still be free.
 */
#include "platform/systemd/unit_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/unix_socket/unique_fd.h"

namespace platform {

std::string systemdUnitDirectory() {
  const char* env = std::getenv(kUnitDirEnv);
  // A variable set to nothing counts as unset, so the folder is never an empty string.
  if (env != nullptr && *env != '\0') {
    return env;
  }
  return kDefaultUnitDir;
}

// For example, /opt/a b/50% becomes "/opt/a b/50%%" with the quotes included, and a tab becomes
// \x09.
std::string quoteExecPath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      default:
        // A raw line break would end the directive and start another one.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string renderServiceUnit(const std::string& description, const std::string& programPath) {
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "After=network.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart={}\n",
      description, quoteExecPath(programPath));
}

std::optional<std::string> renderSocketUnit(const std::string& description, const std::string& socketPath,
                                            const std::string& group) {
  // The path goes into ListenStream without quotes, so blanks, control characters and backslashes
  // are refused rather than escaped. Only % is rewritten, doubled so that systemd does not expand
  // it as a specifier.
  if (socketPath.empty() || socketPath.front() != '/') return std::nullopt;
  std::string listen;
  for (char c : socketPath) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    listen += c == '%' ? std::string("%%") : std::string(1, c);
  }
  return fmt::format(
      "[Unit]\n"
      "Description={} socket\n"
      "\n"
      "[Socket]\n"
      "ListenStream={}\n"
      "SocketUser=root\n"
      "SocketGroup={}\n"
      "SocketMode=0660\n"
      "DirectoryMode=0755\n"
      "RemoveOnStop=yes\n"
      "\n"
      "[Install]\n"
      "WantedBy=sockets.target\n",
      description, listen, group);
}

UnitWrite writeNewUnitFile(const std::string& folder, const std::string& fileName,
                           const std::string& text, int* err) {
  std::string path = folder + "/" + fileName;
  // O_EXCL makes the check and the creation one step, so of two concurrent writers only one
  // succeeds. An existing link at that name, even a dangling one, also gives EEXIST.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) {
    *err = errno;
    return errno == EEXIST ? UnitWrite::exists : UnitWrite::failed;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write that makes no progress sets no errno, so it is reported as EIO instead of looping
    // forever.
    if (n <= 0) {
      *err = n < 0 ? errno : EIO;
      fd.reset();
      ::unlink(path.c_str());  // no half-written unit stays behind
      return UnitWrite::failed;
    }
    // write may take only part of the text; the next round continues after the bytes already
    // stored.
    done += static_cast<size_t>(n);
  }
  // Some write errors surface only when the data reaches the disk, so created is reported only
  // after a successful sync.
  if (::fsync(fd.get()) != 0) {
    *err = errno;
    fd.reset();
    ::unlink(path.c_str());
    return UnitWrite::failed;
  }
  return UnitWrite::created;
}

}  // namespace platform
