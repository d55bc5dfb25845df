// The per-user folder that holds the single-instance lock and the hand-over socket:
// "<runtime folder>/orbelan", which must be a real folder of ours, closed to others.
#pragma once

#include <string>
#include <variant>

namespace runner {

struct InstanceFolderError {
  std::string message;  // names the cause, for standard error
};

// QStandardPaths::RuntimeLocation: $XDG_RUNTIME_DIR, else Qt's fallback. Empty when
// there is none.
std::string userRuntimeFolder();

// Makes "<runtimeFolder>/orbelan" (mode 0700) when it is missing, and checks that it
// is a folder (not a link), owned by this user, with no access for group or others.
std::variant<std::string, InstanceFolderError> prepareInstanceFolder(const std::string& runtimeFolder);

}  // namespace runner
