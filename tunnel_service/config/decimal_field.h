#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tunnelsvc {

// Reads a leading decimal number the way pipe integer fields are read: leading
// blanks and one sign allowed, reading stops at the first non-digit. No digit,
// or a value outside the signed 64-bit range, gives no value.
std::optional<std::int64_t> readLeadingDecimal(std::string_view text);

}  // namespace tunnelsvc
