/*
 * Locates the user's runtime folder and prepares the program's own folder in it. An existing
 * folder is only inspected and never repaired: wrong type, owner or mode ends in an error.
 */
#include "runner/single_instance/instance_folder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <fmt/format.h>

namespace runner {

std::string userRuntimeFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
}

std::variant<std::string, InstanceFolderError> prepareInstanceFolder(const std::string& runtimeFolder) {
  if (runtimeFolder.empty()) {
    return InstanceFolderError{"no runtime folder for this user (XDG_RUNTIME_DIR is not usable)"};
  }
  const std::string folder = runtimeFolder + "/orbelan";
  // EEXIST says only that something has this name, so the checks below run in either case.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return InstanceFolderError{fmt::format("cannot create {}: {}", folder, std::strerror(errno))};
  }
  struct stat st {};
  // lstat looks at a link itself, so a link to a folder fails the next check.
  if (::lstat(folder.c_str(), &st) != 0) {
    return InstanceFolderError{fmt::format("cannot inspect {}: {}", folder, std::strerror(errno))};
  }
  if (!S_ISDIR(st.st_mode)) {
    return InstanceFolderError{fmt::format("{} is not a folder", folder)};
  }
  if (st.st_uid != ::getuid()) {
    return InstanceFolderError{fmt::format("{} belongs to uid {}, not to this user (uid {})", folder, st.st_uid, ::getuid())};
  }
  // Mode 0750 leaves 050 under this mask and is refused; 0700 leaves 0.
  if ((st.st_mode & 077) != 0) {
    return InstanceFolderError{
        fmt::format("{} is open to other users (mode {:04o}, expected 0700)", folder, st.st_mode & 07777)};
  }
  return folder;
}

}  // namespace runner
