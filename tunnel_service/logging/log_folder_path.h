#pragma once

#include <string>
#include <string_view>

namespace tunnelsvc {

// The folder text that the pipe client sends, made canonical: malformed UTF-8
// becomes U+FFFD, '\' becomes '/', trailing separators go. Empty means "ignore".
std::string normalizeLogFolder(std::string_view utf8);

// Replaces each maximal malformed UTF-8 subsequence with U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace tunnelsvc
