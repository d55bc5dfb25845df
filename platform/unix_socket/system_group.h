#pragma once

#include <string>

namespace platform {

inline constexpr const char* kGroupAddProgram = "/usr/sbin/groupadd";
// Overrides the groupadd program (an absolute path), for tests.
inline constexpr const char* kGroupAddEnv = "ORBELAN_GROUPADD";

// Makes sure the system group `name` exists, creating it with `groupadd --system`
// when it is missing. Returns 0 (and whether it was created) or an errno value.
int ensureSystemGroup(const std::string& name, bool* created, const std::string& groupadd = kGroupAddProgram);

}  // namespace platform
