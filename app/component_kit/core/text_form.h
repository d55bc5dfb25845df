#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/component_kit/core/json.h"

namespace tolm {

// The text form of a style value, used wherever a value is read as text:
// texts as they are, no value (null) as the empty text, true/false as "true"/"false",
// integers in decimal, reals in their shortest round-trip form with at least one
// fractional digit ("1.0", "0.12"), maps and lists as compact JSON.
std::string textForm(const Json& value);

// True for null: the value is absent or explicitly holds nothing.
inline bool holdsValue(const Json* value) { return value != nullptr && !value->is_null(); }

// `text` without surrounding whitespace (ASCII and the Unicode space characters).
std::string_view strip(std::string_view text);

// A decimal real such as "12", "-0.5", "1e3" or "+2", surrounding whitespace ignored.
// Nothing for an empty or malformed text, or anything left after the number.
std::optional<double> parseReal(std::string_view text);

// A decimal integer such as "12" or "-3", surrounding whitespace ignored.
std::optional<long long> parseInteger(std::string_view text);

}  // namespace tolm
