/*
 * Reads loosely typed JSON property values as text, flags, numbers and lists, and gives an empty
 * result where a value does not fit. Flags and numbers fall back on the stripped text form when
 * the value is not of the wanted kind, so 12 and "12" read alike. integerIn builds on integer, and
 * no state is shared.
 */
#include "app/component_kit/components/registry/property_parsers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/component_kit/core/text_form.h"
#include "app/component_kit/theme/theme_resolver.h"

namespace tolm::props {

std::string text(const Json& value) { return textForm(value); }

std::optional<std::string> optText(const Json& value) {
  if (value.is_null()) return std::nullopt;
  std::string stripped(strip(textForm(value)));
  if (stripped.empty()) return std::nullopt;
  return stripped;
}

// 1 and "True" are not accepted; " true " is.
bool flagTrue(const Json& value) { return value == Json(true) || strip(textForm(value)) == "true"; }

std::optional<long long> integer(const Json& value) {
  using Limits = std::numeric_limits<long long>;
  if (value.is_number_integer()) {
    // An unsigned value above the signed maximum would turn negative in the cast, so it is held at
    // the maximum first.
    if (value.is_number_unsigned()) {
      const auto number = value.get<unsigned long long>();
      return number > static_cast<unsigned long long>(Limits::max()) ? Limits::max()
                                                                    : static_cast<long long>(number);
    }
    return value.get<long long>();
  }
  if (value.is_number()) {
    // Truncation goes toward zero, so -2.7 gives -2. Infinities pass the NaN test and saturate in
    // the two comparisons below.
    const double number = std::trunc(value.get<double>());
    if (std::isnan(number)) return std::nullopt;
    // 2^63 is the first double past the range; converting it or anything beyond is undefined.
    if (number >= 9223372036854775808.0) return Limits::max();
    // The lower end, -2^63, is itself a valid long long, hence the strict comparison.
    if (number < -9223372036854775808.0) return Limits::min();
    return static_cast<long long>(number);
  }
  if (value.is_null()) return std::nullopt;
  const std::string text(strip(textForm(value)));
  if (auto parsed = parseInteger(text)) return parsed;
  // A run of digits too long for long long still says "very large" or "very small".
  std::string_view digits(text);
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  // The text "12.5" ends here with nothing, although the number 12.5 gives 12.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return negative ? Limits::min() : Limits::max();
}

std::optional<int> integerIn(const Json& value, int low, int high) {
  const auto number = integer(value);
  if (!number) return std::nullopt;
  // Clamping before narrowing keeps 5000000000 from wrapping as an int. low must not exceed high.
  return static_cast<int>(std::clamp<long long>(*number, low, high));
}

std::optional<double> size(const Json& value) {
  std::optional<double> number;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (!value.is_null()) {
    std::string stripped(strip(textForm(value)));
    // "12 px" leaves "12 ", whose trailing space parseReal ignores.
    if (const auto at = stripped.find("px"); at != std::string::npos) stripped.erase(at, 2);
    number = parseReal(stripped);
  }
  // NaN would slip through both comparisons, so finiteness is tested separately.
  if (!number || !std::isfinite(*number) || *number <= 0 || *number > kMaxStyleLength) return std::nullopt;
  return number;
}

std::vector<std::string> textList(const Json& value) {
  std::vector<std::string> list;
  if (value.is_array()) {
    // A null element becomes an empty string, which keeps the positions of the others.
    for (const Json& element : value) list.push_back(textForm(element));
  }
  return list;
}

bool boxSlot(const Json& value) { return value.is_string() && value.get<std::string>() == "box"; }

}  // namespace tolm::props
