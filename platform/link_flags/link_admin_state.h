#pragma once

#include <string>

namespace platform {

// Sets a link administratively up or down / reads that state, by name, in the
// calling thread's network namespace. 0 or an errno value (EINVAL for a name
// that cannot be an interface name).
int setLinkAdminState(const std::string& name, bool up);
int getLinkAdminState(const std::string& name, bool* up);

}  // namespace platform
