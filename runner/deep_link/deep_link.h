// Deep links on the command line and from a second start: which texts count as a
// link, and which argument becomes the launch link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runner {

inline constexpr std::string_view kOpenLinkPrefix = "yarv://open";
inline constexpr std::string_view kInviteLinkPrefix = "orbelan://invite";

// True when `text` starts with one of the two prefixes, byte for byte and
// case-sensitive; nothing after the prefix is looked at (the application checks it).
bool IsDeepLink(std::string_view text);

// The arguments after the program's name. They are UTF-8 already; one that is not
// valid UTF-8 becomes empty, so it can never be a link.
std::vector<std::string> collectArguments(int argc, const char* const* argv);

// The first argument that is a link, else empty. Later links are ignored here; all
// arguments still go to the application.
std::string chooseLaunchLink(const std::vector<std::string>& arguments);

bool isValidUtf8(std::string_view text);

}  // namespace runner
