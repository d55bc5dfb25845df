/*
 * Turns the command line into strings and picks the link the program was started with. Collecting
 * blanks whatever fails the UTF-8 check, so the choosing step can get by with a plain prefix test.
 */
#include "runner/deep_link/deep_link.h"

#include <cstdint>

namespace runner {

bool IsDeepLink(std::string_view text) {
  return text.starts_with(kOpenLinkPrefix) || text.starts_with(kInviteLinkPrefix);
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      cp = b0 & 0x07;
    } else {
      return false;  // a continuation byte first, C0/C1 (overlong) or F5..FF
    }
    // Compared as a remainder, which cannot wrap because i < n; a sequence cut off by the end
    // fails before text[i + k] is read.
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      // Each continuation byte appends six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::vector<std::string> collectArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i] ? argv[i] : "";
    // A rejected argument keeps its place as an empty string, so positions still match argv
    // shifted by one.
    arguments.emplace_back(isValidUtf8(argument) ? argument : std::string_view());
  }
  return arguments;
}

std::string chooseLaunchLink(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (IsDeepLink(argument)) return argument;
  }
  return {};
}

}  // namespace runner
