#pragma once

#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kUnitDirEnv = "ORBELAN_SYSTEMD_UNIT_DIR";
inline constexpr const char* kDefaultUnitDir = "/etc/systemd/system";

// $ORBELAN_SYSTEMD_UNIT_DIR when set and not empty, else /etc/systemd/system.
std::string systemdUnitDirectory();

// The unit that runs `programPath` as a notify service, started on demand
// (no [Install] section) and ordered after the network stack.
std::string renderServiceUnit(const std::string& description, const std::string& programPath);

// The socket unit that listens at `socketPath` for the service of the same
// name: the socket owned by root and `group`, mode 0660, so that the group's
// members may connect and a connect starts the service. Enabled with
// sockets.target. Nothing when the path cannot be written into a unit
// (relative, or holding blanks or control characters).
std::optional<std::string> renderSocketUnit(const std::string& description, const std::string& socketPath,
                                            const std::string& group);

// Quotes a path for ExecStart: inside double quotes, with \ " escaped, % and $
// doubled and control characters as \xNN, so that systemd takes every byte
// literally and no byte can start another directive.
std::string quoteExecPath(const std::string& path);

enum class UnitWrite { created, exists, failed };

// Creates `folder/fileName` with `text`; never replaces an existing file.
UnitWrite writeNewUnitFile(const std::string& folder, const std::string& fileName,
                           const std::string& text, int* err);

}  // namespace platform
