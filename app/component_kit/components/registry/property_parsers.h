#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/component_kit/core/json.h"

namespace tolm::props {

// The forgiving readers of plain property values. None of them fails: a value of
// an unexpected kind gives the documented default.

// The text form, not stripped; "" for null.
std::string text(const Json& value);
// The stripped text form; none when that is empty or the value is null.
std::optional<std::string> optText(const Json& value);
// True for true or a text form that is "true" once stripped.
bool flagTrue(const Json& value);
// A number truncated, or the text form as a decimal integer; none otherwise.
// Numbers and texts beyond the range of long long saturate at its ends.
std::optional<long long> integer(const Json& value);
// `integer` narrowed to [low, high]: out-of-range values take the nearer end.
std::optional<int> integerIn(const Json& value, int low, int high);
// A number, or the stripped text with its first "px" removed, as a real; none when
// absent, unparsable, zero or negative, or longer than a layout can hold.
std::optional<double> size(const Json& value);
// The text forms of a list's elements; anything else gives an empty list.
std::vector<std::string> textList(const Json& value);
// "box" exactly asks for a slot placeholder.
bool boxSlot(const Json& value);

}  // namespace tolm::props
