#pragma once

#include <string>
#include <string_view>

namespace tunnelsvc {

// Removes key material, tokens, addresses and identifying values from a log
// line. Pure and thread-safe; linear in the line length.
class LogRedactor {
 public:
  static std::string redact(std::string_view text);
};

}  // namespace tunnelsvc
